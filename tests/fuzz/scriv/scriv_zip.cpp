// Any bytes either fail to open with a sentence naming the zip, or give a
// package whose paths stay inside it and whose entries read, or fail with an
// archive error, within the limit.
#include "scriv/packageindex.h"
#include "scriv/zipscrivstorage.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace tolvi::scriv;

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "scriv_zip: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString name = QStringLiteral("Fuzz.zip");
    constexpr qint64 limit = 1 << 20;
    std::shared_ptr<ZipScrivStorage> s;
    try {
        s = ZipScrivStorage::open(bytes, name, ZipLimits{limit});
    } catch (const ScrivZipException &e) {
        check(e.message().startsWith(name), "a sentence that does not name the zip");
        return 0;
    }
    const QStringList paths = s->list();
    QStringList sorted = paths;
    sortPackagePaths(sorted);
    check(sorted == paths, "an unsorted listing");
    for (const QString &p : paths) {
        check(!p.isEmpty() && !p.startsWith(u'/') && !p.contains(u'\\'), "a path that is not package-relative");
        check(!p.split(u'/').contains(QStringLiteral("..")), "a path leading out");
        check(s->stat(p).has_value(), "a listed file without a stat");
        try {
            const std::optional<QByteArray> b = s->read(p);
            check(b && b->size() <= limit, "a read past the limit");
        } catch (const ScrivArchiveError &e) {
            check(e.path() == p && e.message().contains(name), "an archive error that names neither");
        }
    }
    const PackageIndex index(paths);
    for (const QString &p : paths)
        check(index.resolve(p).has_value(), "a listed path the index cannot find");
    return 0;
}
