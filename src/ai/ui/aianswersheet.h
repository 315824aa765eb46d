#pragma once

#include "ai/airequestcubitport.h"

#include "common/state/subscription.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace tolvi::ai {

// A document's title by its id; none known gives the id itself.
using DocumentTitle = std::function<QString(const QString &docId)>;

// Shows the answer sheet over `context`'s window and returns once it has
// closed. Neither a click outside nor a drag closes it, only its Close
// button, or the request being dropped. A sheet closed while the request
// still holds the answer dismisses it; one that has moved on is left alone.
QCoro::Task<void> showAiAnswerSheet(QWidget *context, AiRequestCubitPort &requests, DocumentTitle titles = {});

// The request's answer: its text, selectable, and one line per place it
// cites (the document's title and, where it points that far, the paragraph).
// While the request holds no answer it is an empty area 120 high. Redrawn
// on every change of the request. UI thread.
class AiAnswerSheet : public QWidget
{
    Q_OBJECT
public:
    AiAnswerSheet(AiRequestCubitPort &requests, DocumentTitle titles, QWidget *parent = nullptr);
    ~AiAnswerSheet() override;

    static constexpr int emptyHeight = 120;

Q_SIGNALS:
    // The writer closed it, or the request was dropped.
    void closeWanted();

private:
    void refresh(const AiRequestState &state);

    AiRequestCubitPort &m_requests;
    DocumentTitle m_titles;
    QWidget *m_body;
    QVBoxLayout *m_column;
    Subscription m_sub;
};

} // namespace tolvi::ai
