#pragma once

// Pieces the Write screen's spoken-text dialogs share.

#include <QChar>
#include <QLayout>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QToolButton;
class QWidget;

namespace tolvi::shell {
class SafeTextField;
}

namespace tolvi::editor {

class EditorBloc;
class EditorOps;

// Material icon code points.
inline constexpr QChar iconVolumeUp = QChar(0xE050);
inline constexpr QChar iconAdd = QChar(0xE145);
inline constexpr QChar iconPlay = QChar(0xE037);
inline constexpr QChar iconStop = QChar(0xE047);
inline constexpr QChar iconChevronRight = QChar(0xE5CC);

// A tool button showing one Material icon in `muted`, 40 by 40.
QToolButton *iconButton(QChar icon, const QString &key, const QString &tip, QWidget *parent);

// The loudspeaker at the end of a field's line: a press calls `hear` with
// the field's text.
QToolButton *addHearButton(shell::SafeTextField &field, const QString &key, std::function<void(QString)> hear);

// "Written: “text”" in `muted`, wrapping.
QLabel *writtenLabel(const QString &text, QWidget *parent);

// The screen is still shown and still has the same document open in the same
// editor, so an answer given to a dialog may change it.
bool stillOn(const QPointer<QWidget> &context, const EditorBloc &bloc, const std::optional<QString> &docId,
             const std::shared_ptr<EditorOps> &ops);

// Buttons right-aligned in one row 8 apart; when they do not fit, stacked
// (right-aligned) 4 apart.
class OverflowBarLayout : public QLayout
{
public:
    explicit OverflowBarLayout(QWidget *parent = nullptr) : QLayout(parent) {}
    ~OverflowBarLayout() override;

    void addItem(QLayoutItem *item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override
    {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

    static constexpr int rowSpacing = 8;
    static constexpr int stackSpacing = 4;

private:
    int rowWidth() const;
    int place(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> m_items;
};

} // namespace tolvi::editor
