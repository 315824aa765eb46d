#pragma once

#include "ai/airequestcubitport.h"
#include "common/state/subscription.h"

#include <QFrame>
#include <QString>

#include <optional>

class QScrollArea;

namespace tolvi::editor {

class EditorBloc;

// The assistant's proposal for one paragraph of the open document, raised
// over the bottom of the Write editor: the request, the original struck
// through and the proposed text (or "no change"), the writing-rule findings,
// a failure or the progress, and the buttons that answer it. It has no state
// of its own: it is rebuilt from every request state and every change of the
// open document, and is hidden whenever showsFor is false. The request holder
// and the editor holder are found through the parent's Providers.
class AiProposalPanel : public QFrame
{
    Q_OBJECT
public:
    explicit AiProposalPanel(QWidget *parent);
    ~AiProposalPanel() override;

    static bool showsFor(const ai::AiRequestState &state, const std::optional<QString> &openDocId);
    // The card is at most this share of its window's height; its content scrolls.
    static constexpr double maxHeightShare = 0.45;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void fitHeight();

    ai::AiRequestCubitPort &m_request;
    EditorBloc &m_editor;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_window = nullptr;
    std::optional<QString> m_openDocId;
    Subscription m_requestSubscription;
    Subscription m_editorSubscription;
};

} // namespace tolvi::editor
