/*
 * Builds and paints the chip that leads back to the previously open document. The constructor
 * looks up the project structure, works out the label once through previousDocLabel and keeps it,
 * so a later rename does not reach an existing chip. sizeHint and paintEvent share the padding
 * constants and the label font, and must change together or the label is cut wrongly. A click
 * looks up the editor holder and adds the request to it.
 */
#include "previousdocchip.h"

#include "editor/state/editorbloc.h"

#include "common/providers.h"
#include "data/documentrepository.h"
#include "data/projectsession.h"
#include "format/structure.h"
#include "shell/ui/homeshell.h"
#include "shell/ui/tolvitheme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace tolvi::editor {

namespace {

inline constexpr QChar iconSwap = QChar(0xE8D4);
constexpr int padLeft = 8;
constexpr int padRight = 10;
constexpr int iconPx = 18;
constexpr int iconGap = 6;
constexpr int chipHeight = 32;

QFont labelFont() { return shell::interFont(13, QFont::Medium); }

} // namespace

QString previousDocLabel(const format::Structure *structure, const QString &id, const QString &currentTitle)
{
    if (structure && data::DocumentRepository::isBinderId(id)) {
        if (const std::optional<format::BinderNode> node = structure->find(id)) {
            QString label = node->title;
            // Two nodes with one title would look alike, so the parent tells them apart: going
            // back to "Scene 1" under "Chapter 2" from another "Scene 1" reads "Chapter 2 › Scene
            // 1".
            if (node->title == currentTitle) {
                const std::optional<QString> parentId = structure->parentOf(id);
                const std::optional<format::BinderNode> parent =
                    parentId ? structure->find(*parentId) : std::nullopt;
                if (parent && !parent->title.isEmpty())
                    label = parent->title + QStringLiteral(" \u203A ") + node->title;
            }
            if (!label.isEmpty())
                return label;
        }
    }
    return id.startsWith(u"note:") ? QStringLiteral("Note") : QStringLiteral("Previous");
}

PreviousDocChip::PreviousDocChip(const QString &previousDocId, const QString &currentTitle, QWidget *parent)
    : QToolButton(parent)
{
    setObjectName(QStringLiteral("write.prevDoc"));
    const Providers *providers = Providers::of(parent);
    const auto *session = providers ? providers->find<data::ProjectSession>() : nullptr;
    // Points into the session's current project, so it is used within this constructor and not
    // stored.
    const format::Structure *structure = session && session->current() ? &session->current()->structure : nullptr;
    m_label = previousDocLabel(structure, previousDocId, currentTitle);
    setToolTip(QStringLiteral("Back to \"") + m_label + QStringLiteral("\""));
    setAccessibleName(m_label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QToolButton::clicked, this, [this] {
        // Looked up at each click rather than captured, so the chip holds no pointer to an editor
        // holder that may have gone.
        const Providers *p = Providers::of(this);
        if (EditorBloc *bloc = p ? p->find<EditorBloc>() : nullptr)
            bloc->add(EditorPreviousDocRequested{});
    });
}

QSize PreviousDocChip::sizeHint() const
{
    // Two pixels over the advance: the cut measures the text its own way and
    // would otherwise shorten a label that fits.
    const int text = std::min(QFontMetrics(labelFont()).horizontalAdvance(m_label) + 2, labelWidth);
    // A label 60 wide gives 8 + 18 + 6 + 62 + 10 = 104; the widest chip, with the text at its
    // limit of 130, is 172.
    return {padLeft + iconPx + iconGap + text + padRight, chipHeight};
}

void PreviousDocChip::paintEvent(QPaintEvent *)
{
    const auto &colors = shell::TolviThemeX::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, so that the one-pixel outline falls on whole pixels and stays inside
    // the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 8, 8);
    p.fillPath(shape, shell::tolviColor(colors.surface));
    // A tint over the surface, twice as strong while pressed as under the mouse.
    if (underMouse() || isDown())
        p.fillPath(shape, shell::tolviColor(colors.ink, isDown() ? 0.12 : 0.06));
    p.setPen(QPen(hasFocus() ? shell::tolviColor(colors.primary) : shell::tolviColor(colors.line), hasFocus() ? 2 : 1));
    p.drawPath(shape);

    QFont icons(shell::materialIconFamily());
    icons.setPixelSize(iconPx);
    p.setFont(icons);
    p.setPen(shell::tolviColor(colors.muted));
    const QRect iconBox(padLeft, (height() - iconPx) / 2, iconPx, iconPx);
    p.drawText(iconBox, Qt::AlignCenter, QString(iconSwap));

    const QFont font = labelFont();
    p.setFont(font);
    p.setPen(shell::tolviColor(colors.ink));
    const int left = padLeft + iconPx + iconGap;
    // At the full width of 172 this is min(130, 172 - 32 - 10) = 130, the same limit as in
    // sizeHint; a narrower chip cuts the label sooner.
    const int room = std::min(labelWidth, width() - left - padRight);
    const QString shown = QFontMetrics(font).elidedText(m_label, Qt::ElideRight, room);
    p.drawText(QRect(left, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}

} // namespace tolvi::editor
