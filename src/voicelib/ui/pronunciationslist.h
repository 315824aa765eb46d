#pragma once

#include "common/state/lifetime.h"
#include "voicelib/stores/pronunciations.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;
class QLabel;

namespace tolvi {
class Providers;
}
namespace tolvi::data {
class ProjectSession;
}
namespace tolvi::narration {
class ReadAloudCubitPort;
}
namespace tolvi::shell {
struct PronunciationsListEntry;
}

namespace tolvi::voicelib {
class PronunciationRepository;
}

namespace tolvi::voicelib::ui {

// The open project's list of words the voices read wrongly and how to say
// them: each heard, changed or removed, and new ones added. It loads when
// first shown and after each change. UI thread; the session and the reader
// outlive it.
class PronunciationsList : public QWidget
{
    Q_OBJECT
public:
    PronunciationsList(data::ProjectSession &session, narration::ReadAloudCubitPort *reader,
                       QWidget *parent = nullptr);
    ~PronunciationsList() override;

    const QList<Pronunciation> &entries() const { return m_entries; }
    // Loads the list again and redraws it.
    QCoro::Task<void> reload();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void redraw();
    void hear(const QString &say);
    QCoro::Task<void> edit(std::optional<Pronunciation> entry);
    QCoro::Task<void> remove(QString word);
    // Shared with the writes under way, which may outlive the view.
    std::shared_ptr<PronunciationRepository> repository();

    data::ProjectSession &m_session;
    narration::ReadAloudCubitPort *m_reader;
    std::shared_ptr<PronunciationRepository> m_repository;
    QList<Pronunciation> m_entries;
    QLabel *m_help;
    QVBoxLayout *m_rows;
    QWidget *m_list = nullptr;
    bool m_loaded = false;
    Lifetime m_lifetime;
};

// The list as the Manage tab's pronunciations sheet places it, over the
// root's session and reader.
shell::PronunciationsListEntry pronunciationsListEntry(const Providers &providers);

} // namespace tolvi::voicelib::ui
