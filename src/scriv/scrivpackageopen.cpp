// The opening's coroutine, alone in its file: clang 14 cannot emit its frame
// under UBSan (see CMakeLists.txt), and the checks stay instrumented.
#include "packageopener_p.h"

#include <QCoroTimer>
#include <QTimer>

namespace tolvi::scriv {

namespace {

QCoro::Task<> nextTurn()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

} // namespace

QCoro::Task<ScrivOpenResult> ScrivPackage::open(std::shared_ptr<const ScrivStorage> storage, QString name)
{
    PackageOpener opener(std::move(storage), std::move(name));
    while (opener.advance()) {
        auto turn = nextTurn();
        co_await turn;
    }
    co_return opener.result();
}

} // namespace tolvi::scriv
