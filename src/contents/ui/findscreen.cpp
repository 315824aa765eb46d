/*
 * Runs the find-and-replace page: the fields and chips feed FindReplaceCubit, and its states come
 * back through one listener into refresh(), which decides what is shown. Found hits go to
 * FindResultsModel, which cuts a snippet for each and flattens them into rows that
 * FindResultsDelegate measures and paints. From the list, openHit() asks the editor for the
 * document and moves to "/write"; review() hands a changeset to "/changeset" and replaces nothing
 * itself. makeFindPage() builds the screen one event-loop turn late, once the session and the
 * editor can be looked up from the page.
 */
#include "findscreen.h"

#include "glyphs.h"
#include "pagechrome.h"

#include "common/providers.h"
#include "data/projectsession.h"
#include "editor/state/editorbloc.h"
#include "shell/ui/router.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/settingsrows.h"
#include "shell/ui/spinner.h"
#include "shell/ui/tolvitheme.h"

#include <QAbstractTextDocumentLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace tolvi::contents::ui {

namespace {

constexpr char16_t findReplaceGlyph = 0xe881;
// snippetLines() and paint() both subtract this indent and a right margin of 16 from the row
// width. The two must stay equal, or the measured line count no longer fits the drawn text.
constexpr int hitIndent = 32;
constexpr int hitLineHeight = 20;
constexpr int hitPadding = 10;

QString ellipsis()
{
    return QString(QChar(0x2026));
}

// The chips are made in this order, and refresh() pairs m_scopes[i] with scopeOrder[i], so one
// order serves both.
const data::SearchScope scopeOrder[] = {data::SearchScope::Scene, data::SearchScope::Chapter,
                                        data::SearchScope::Draft, data::SearchScope::Everything};

} // namespace

// Searches the paragraph again with the pattern the project search builds, and takes the first
// match only. An empty query, an invalid pattern or no match gives parts with matched false, for
// which the callers use the whole paragraph.
SnippetParts snippetParts(const QString &text, const QString &query, const data::SearchOptions &options)
{
    SnippetParts parts;
    if (query.isEmpty())
        return parts;
    const QRegularExpression re = data::ProjectSearch::pattern(query, options);
    if (!re.isValid())
        return parts;
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return parts;
    const qsizetype matchStart = m.capturedStart();
    const qsizetype matchEnd = m.capturedEnd();
    // For a match at 100 to 105 in a text of 300 units the window is 60 to 165, with an ellipsis
    // on both sides. A match at 10 would start at -30, so it is held at 0 and has no leading
    // ellipsis.
    qsizetype start = std::max<qsizetype>(0, matchStart - 40);
    qsizetype end = std::min<qsizetype>(text.size(), matchEnd + 60);
    // Never half a character at either edge.
    if (start > 0 && text.at(start).isLowSurrogate() && text.at(start - 1).isHighSurrogate())
        --start;
    // The window only grows, by one unit at most on each side, so the match stays whole. Testing
    // both halves of the pair leaves a lone surrogate alone, and the bounds tests come first to
    // keep at() inside the string.
    if (end < text.size() && end > 0 && text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate())
        ++end;
    parts.matched = true;
    parts.leading = start > 0;
    parts.before = text.mid(start, matchStart - start);
    parts.match = text.mid(matchStart, matchEnd - matchStart);
    parts.after = text.mid(matchEnd, end - matchEnd);
    parts.trailing = end < text.size();
    return parts;
}

// Each piece is escaped by itself, so a "<" in the manuscript shows as typed and the span stays
// the only markup.
QString snippetHtml(const SnippetParts &parts, const QString &text, const shell::TolviColors &colors)
{
    const auto escaped = [](const QString &s) { return s.toHtmlEscaped(); };
    if (!parts.matched)
        return escaped(text);
    QString html;
    if (parts.leading)
        html += ellipsis();
    html += escaped(parts.before);
    // Both values go into one arg() call, which fills the places in a single pass: a "%1" inside
    // the matched text is not taken for a placeholder. HexArgb keeps the alpha in the colour's
    // name, which the default format drops.
    html += QStringLiteral("<span style=\"font-weight:700; background-color:%1\">%2</span>")
                .arg(shell::tolviColor(colors.warning, 0.45).name(QColor::HexArgb), escaped(parts.match));
    html += escaped(parts.after);
    if (parts.trailing)
        html += ellipsis();
    return html;
}

// Adds up the matches inside the hits, not the hits: two hits in one document with counts 2 and 3
// give "5 matches in 1 document".
QString countLine(const QList<data::SearchHit> &hits)
{
    int total = 0;
    QStringList docs;
    for (const data::SearchHit &hit : hits) {
        total += hit.count;
        if (!docs.contains(hit.docId))
            docs << hit.docId;
    }
    const int d = int(docs.size());
    return QString::number(total) + (total == 1 ? QStringLiteral(" match") : QStringLiteral(" matches"))
           + QStringLiteral(" in ") + QString::number(d)
           + (d == 1 ? QStringLiteral(" document") : QStringLiteral(" documents"));
}

// Uses the general label for the draft scope too, although its chip carries the draft's own title.
QString noMatchesLine(data::SearchScope scope)
{
    return QStringLiteral("No matches in ") + data::label(scope).toLower() + u'.';
}

QString documentKind(const data::SearchHit &hit)
{
    switch (hit.location) {
    case data::ChangeLocation::Notes:
        return QStringLiteral("Plan note");
    case data::ChangeLocation::Codex:
        return QStringLiteral("Character or place");
    // An empty kind also decides the layout: sizeHint() then gives the heading no room for a
    // second line, and paint() draws none.
    default:
        return {};
    }
}

FindResultsModel::FindResultsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

// Keeps m_snippets parallel to m_hits, while each row stores an index into both. Hits from
// documents A, B, A become the rows: heading A (hit 0), hit 0, hit 2, heading B (hit 1), hit 1.
void FindResultsModel::setResults(const QList<data::SearchHit> &hits, const QString &query,
                                  const data::SearchOptions &options)
{
    beginResetModel();
    m_hits = hits;
    m_snippets.clear();
    m_rows.clear();
    // Per document in the order of its first hit.
    QStringList order;
    QHash<QString, QList<int>> byDoc;
    for (int i = 0; i < hits.size(); ++i) {
        // Cut once here, so that painting never runs the pattern. The query and options should be
        // those that found the hits, as a paragraph they don't match is shown without a highlight.
        m_snippets.append(snippetParts(hits[i].paragraph.plainText(), query, options));
        if (!byDoc.contains(hits[i].docId))
            order << hits[i].docId;
        byDoc[hits[i].docId].append(i);
    }
    // The hash has no order of its own, so the separate list decides how the documents follow each
    // other.
    for (const QString &doc : std::as_const(order)) {
        const QList<int> &of = byDoc[doc];
        // A heading borrows its document's first hit, which lets hitAt() give a title and a
        // document id for either kind of row.
        m_rows.append({DocumentRow, of.first()});
        for (int i : of)
            m_rows.append({HitRow, i});
    }
    endResetModel();
}

int FindResultsModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is itself a row, and the rows of a flat list have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant FindResultsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows[index.row()];
    const data::SearchHit &hit = m_hits[row.hit];
    switch (role) {
    case KindRole:
        return int(row.kind);
    case HitRole:
        return row.hit;
    case DocIdRole:
        return hit.docId;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // A hit gives its uncut paragraph rather than the snippet, so a screen reader is not left
        // with a fragment.
        return row.kind == DocumentRow ? hit.title : hit.paragraph.plainText();
    default:
        return {};
    }
}

// The row must be in range, as nothing is checked here. The reference points into m_hits and holds
// only until the next setResults().
const data::SearchHit &FindResultsModel::hitAt(int row) const
{
    return m_hits[m_rows[row].hit];
}

const SnippetParts &FindResultsModel::snippetAt(int row) const
{
    // Same precondition as hitAt(). For a heading this is the snippet of the document's first hit.
    return m_snippets[m_rows[row].hit];
}

bool FindResultsModel::isHit(int row) const
{
    // Takes any number, negative or past the end included, so callers can test a row here before
    // they ask for its hit.
    return row >= 0 && row < m_rows.size() && m_rows[row].kind == HitRow;
}

namespace {

// How many lines (1 to 3) the snippet takes at `width`.
int snippetLines(const FindResultsModel &model, int row, int width)
{
    // An estimate from the text's total width, without laying it out. sizeHint() and paint() both
    // rely on it, so a row's height and its clip follow the same rule.
    const SnippetParts &parts = model.snippetAt(row);
    // Room for two ellipses is always counted, even when the snippet has one or none.
    const QString plain = parts.matched ? parts.before + parts.match + parts.after + QStringLiteral("……")
                                        : model.hitAt(row).paragraph.plainText();
    const QFontMetrics metrics(shell::interFont(14));
    // The floor of 80 keeps the divisor positive when the view is narrower than its margins.
    const int usable = std::max(80, width - hitIndent - 16);
    // At a row width of 400 the usable width is 352, so a text 800 pixels wide takes ceil(2.27) =
    // 3 lines. An empty paragraph comes to 0 and is raised to 1 below; a text without a match
    // stops at 2.
    const int lines = int(std::ceil(double(metrics.horizontalAdvance(plain)) / usable));
    return std::clamp(lines, 1, parts.matched ? 3 : 2);
}

} // namespace

QSize FindResultsDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const FindResultsModel *>(index.model());
    // An option without a rectangle is measured as if the row were 600 wide.
    const int width = option.rect.width() > 0 ? option.rect.width() : 600;
    if (!model)
        return {width, 40};
    if (!model->isHit(index.row()))
        return {width, documentKind(model->hitAt(index.row())).isEmpty() ? 40 : 56};
    // Two lines of text make a row of 2 * 20 + 2 * 10 = 60 pixels.
    return {width, snippetLines(*model, index.row(), width) * hitLineHeight + 2 * hitPadding};
}

// Draws the whole row itself and never calls the base class, so selection, hover and focus have to
// be handled here.
void FindResultsDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const FindResultsModel *>(index.model());
    if (!model)
        return;
    const shell::TolviColors &c = shell::TolviThemeX::colors(option.widget);
    const int row = index.row();
    const data::SearchHit &hit = model->hitAt(row);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect;
    if (!model->isHit(row)) {
        QFont bold = shell::interFont(15, QFont::Bold);
        painter->setFont(bold);
        painter->setPen(shell::tolviColor(c.ink));
        const QRect titleRect(r.left() + 16, r.top() + 10, r.width() - 32, 22);
        painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(bold).elidedText(hit.title, Qt::ElideRight, titleRect.width()));
        const QString kind = documentKind(hit);
        if (!kind.isEmpty()) {
            painter->setFont(shell::interFont(12));
            painter->setPen(shell::tolviColor(c.muted));
            painter->drawText(QRect(r.left() + 16, r.top() + 32, r.width() - 32, 18), Qt::AlignLeft | Qt::AlignVCenter,
                              kind);
        }
        // This early way out needs its own restore() to match the save() above; without it the
        // font and pen would carry over into the next row.
        painter->restore();
        return;
    }
    // A row both selected and under the pointer gets the stronger tint of the selection.
    if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected))
        painter->fillRect(r, shell::tolviColor(c.ink, option.state & QStyle::State_Selected ? 0.08 : 0.04));
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(shell::tolviColor(c.primary), 2));
        // The inset of 1 keeps the 2-pixel pen inside the row; half of it would otherwise fall on
        // the neighbours.
        painter->drawRect(QRectF(r).adjusted(1, 1, -1, -1));
    }
    const int lines = snippetLines(*model, row, r.width());
    QTextDocument doc;
    doc.setDefaultFont(shell::interFont(14));
    // The default margin of a text document would shift the text and narrow it against the width
    // snippetLines() assumed.
    doc.setDocumentMargin(0);
    doc.setTextWidth(r.width() - hitIndent - 16);
    doc.setHtml(snippetHtml(model->snippetAt(row), hit.paragraph.plainText(), c));
    const QRect textRect(r.left() + hitIndent, r.top() + hitPadding, r.width() - hitIndent - 16,
                         lines * hitLineHeight);
    // The origin moves first, so the clip and the paint context below count from the text's own
    // corner. Text that wraps to more lines than estimated is cut after the last counted one.
    painter->translate(textRect.topLeft());
    painter->setClipRect(QRect(QPoint(0, 0), textRect.size()));
    QAbstractTextDocumentLayout::PaintContext context;
    // Text without a colour of its own takes the context's palette, which is how the snippet
    // follows the theme's ink.
    context.palette.setColor(QPalette::Text, shell::tolviColor(c.ink));
    context.clip = QRectF(QPoint(0, 0), textRect.size());
    doc.documentLayout()->draw(painter, context);
    painter->restore();
}

FindScreen::FindScreen(data::ProjectSession &session, editor::EditorBloc &editor, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_editor(editor)
    , m_search(std::make_unique<data::ProjectSearch>(session))
{
    editor::EditorBloc *bloc = &editor;
    // The cubit works on *m_search, so the search is made before it and, being declared earlier in
    // the class, destroyed after it. The callback holds a bare pointer to the editor, which
    // therefore has to outlive the cubit.
    m_cubit = std::make_unique<FindReplaceCubit>(*m_search, [bloc] { return bloc->flushNow(); }, editor.openDocId());
    setObjectName(QStringLiteral("find.screen"));
    setProperty("tolviRole", QStringLiteral("page"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    addPageAppBar(this, layout, QStringLiteral("find.back"), QStringLiteral("Find and replace"),
                  QStringLiteral("find.title"))
        .back->setFocusPolicy(Qt::NoFocus);

    auto *form = new QWidget(this);
    auto *fields = new QVBoxLayout(form);
    fields->setContentsMargins(16, 12, 16, 12);
    fields->setSpacing(10);
    // The returned row has no parent yet; addLayout() below takes it over, while the icon and the
    // field already belong to the form.
    const auto fieldRow = [form](char16_t icon, QWidget *field) {
        auto *row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(new GlyphLabel(icon, GlyphTone::Muted, 22, false, form), 0, Qt::AlignBottom);
        row->addWidget(field, 1);
        return row;
    };
    shell::TextFieldOptions queryOptions;
    queryOptions.autofocus = true;
    queryOptions.autocorrect = false;
    queryOptions.textInputAction = shell::TextInputAction::Search;
    // The field callbacks go straight to m_cubit, which is why it is created before any widget.
    // Typing passes the text on; a submit calls search(), as the Find button does.
    queryOptions.onChanged = [this](const QString &text) { m_cubit->setQuery(text); };
    queryOptions.onSubmitted = [this](const QString &) { m_cubit->search(); };
    m_query = shell::safeTextField({QStringLiteral("Find"), {}}, QStringLiteral("find.query"), queryOptions, form);
    fields->addLayout(fieldRow(glyph::search, m_query));
    shell::TextFieldOptions replaceOptions;
    replaceOptions.autocorrect = false;
    replaceOptions.textInputAction = shell::TextInputAction::Search;
    replaceOptions.onChanged = [this](const QString &text) { m_cubit->setReplacement(text); };
    // Submitting the replacement also runs the search. The way to a replacement leads through
    // review().
    replaceOptions.onSubmitted = [this](const QString &) { m_cubit->search(); };
    m_replacement = shell::safeTextField({QStringLiteral("Replace with"), {}}, QStringLiteral("find.replacement"),
                                         replaceOptions, form);
    fields->addLayout(fieldRow(findReplaceGlyph, m_replacement));

    auto *chipScroll = new QScrollArea(form);
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setWidgetResizable(true);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *chipRow = new QWidget;
    auto *chips = new QHBoxLayout(chipRow);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(8);
    // Read once while the screen is built; with no project open the chip says "Draft".
    const QString draftTitle = session.current() ? session.current()->structure.draft().title : QStringLiteral("Draft");
    for (const data::SearchScope scope : scopeOrder) {
        const QString label = scope == data::SearchScope::Draft ? draftTitle : data::label(scope);
        auto *chip = new shell::ChoiceChip(QStringLiteral("find.scope.") + data::wireName(scope), label, chipRow);
        connect(chip, &QAbstractButton::clicked, this, [this, scope] {
            m_cubit->setScope(scope);
            // Sets the check of every chip from the state again, whether or not setScope() made
            // the listener run. With the same state on both sides the result rows are refilled
            // only if the model is empty.
            refresh(m_cubit->state(), m_cubit->state());
        });
        m_scopes << chip;
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    // The scroll area takes ownership of the row. Its height is fixed only now because the size
    // hint depends on the chips added above; the 4 extra pixels are slack.
    chipScroll->setWidget(chipRow);
    chipScroll->setFixedHeight(chipRow->sizeHint().height() + 4);
    fields->addWidget(chipScroll);

    auto *options = new QHBoxLayout;
    options->setSpacing(8);
    m_matchCase = new shell::ChoiceChip(QStringLiteral("find.matchCase"), QStringLiteral("Match case"), form);
    m_wholeWord = new shell::ChoiceChip(QStringLiteral("find.wholeWord"), QStringLiteral("Whole words"), form);
    connect(m_matchCase, &QAbstractButton::clicked, this, [this](bool on) {
        // Works on a copy of the current options, so changing one flag keeps the other.
        data::SearchOptions o = m_cubit->state().options;
        o.matchCase = on;
        m_cubit->setOptions(o);
    });
    connect(m_wholeWord, &QAbstractButton::clicked, this, [this](bool on) {
        data::SearchOptions o = m_cubit->state().options;
        o.wholeWord = on;
        m_cubit->setOptions(o);
    });
    m_find = new QPushButton(QStringLiteral("Find"), form);
    m_find->setObjectName(QStringLiteral("find.search"));
    m_find->setProperty("tolviRole", QStringLiteral("filled"));
    connect(m_find, &QPushButton::clicked, this, [this] { m_cubit->search(); });
    options->addWidget(m_matchCase);
    options->addWidget(m_wholeWord);
    options->addStretch(1);
    options->addWidget(m_find);
    fields->addLayout(options);
    layout->addWidget(form);

    auto *divider = new QFrame(this);
    divider->setProperty("tolviRole", QStringLiteral("divider"));
    divider->setFixedHeight(1);
    layout->addWidget(divider);

    // The spinner, the two messages and the list share this layout. refresh() shows at most one of
    // them, the count line going with the list, and hidden widgets take no space. Before the first
    // search all can be hidden.
    auto *area = new QWidget(this);
    auto *results = new QVBoxLayout(area);
    results->setContentsMargins(0, 0, 0, 0);
    results->setSpacing(0);
    m_spinner = new shell::Spinner(32, area);
    m_spinner->setObjectName(QStringLiteral("find.searching"));
    results->addWidget(m_spinner, 1, Qt::AlignCenter);
    m_none = new QLabel(area);
    m_none->setObjectName(QStringLiteral("find.none"));
    m_none->setProperty("tolviRole", QStringLiteral("muted"));
    m_none->setAlignment(Qt::AlignCenter);
    results->addWidget(m_none, 1);
    m_error = new QLabel(area);
    m_error->setObjectName(QStringLiteral("find.error"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_error->setContentsMargins(32, 0, 32, 0);
    results->addWidget(m_error, 1);
    m_count = new QLabel(area);
    m_count->setObjectName(QStringLiteral("find.count"));
    m_count->setProperty("tolviRole", QStringLiteral("muted"));
    m_count->setContentsMargins(16, 10, 16, 4);
    results->addWidget(m_count);
    m_model = new FindResultsModel(this);
    m_results = new QListView(area);
    m_results->setObjectName(QStringLiteral("find.results"));
    m_results->setFrameShape(QFrame::NoFrame);
    m_results->setModel(m_model);
    // A view does not own its delegate, so the delegate is made a child of the view to be deleted
    // with it.
    m_results->setItemDelegate(new FindResultsDelegate(m_results));
    m_results->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_results->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lays out 200 rows at a time and returns to the event loop in between, so a long result does
    // not block the window while every row is measured.
    m_results->setLayoutMode(QListView::Batched);
    m_results->setBatchSize(200);
    m_results->setMouseTracking(true);
    m_results->setSelectionMode(QAbstractItemView::SingleSelection);
    m_results->viewport()->setAutoFillBackground(false);
    connect(m_results, &QListView::clicked, this, [this](const QModelIndex &index) { openHit(index); });
    // A click covers the mouse, activation the key that opens an item. Headings arrive here as
    // well and are turned away by openHit().
    connect(m_results, &QListView::activated, this, [this](const QModelIndex &index) { openHit(index); });
    results->addWidget(m_results, 1);
    layout->addWidget(area, 1);

    auto *bottom = new QWidget(this);
    auto *bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(16, 8, 16, 12);
    m_review = new QPushButton(bottom);
    m_review->setObjectName(QStringLiteral("find.review"));
    m_review->setProperty("tolviRole", QStringLiteral("filled"));
    m_review->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_review->setMinimumHeight(44);
    connect(m_review, &QPushButton::clicked, this, [this] { review(); });
    bottomRow->addWidget(m_review);
    layout->addWidget(bottom);
    m_review->setVisible(false);
    // The bar is hidden along with its button, or its margins would leave an empty strip below the
    // results.
    m_review->parentWidget()->setVisible(false);

    setTabOrder(m_query, m_replacement);
    // The listener is given only the new state, so the lambda keeps the last one itself. It must
    // copy that out before overwriting it, as refresh() compares the two.
    m_sub = m_cubit->listen([this, shown = m_cubit->state()](const FindReplaceState &state) mutable {
        const FindReplaceState previous = shown;
        shown = state;
        refresh(previous, state);
    });
    const FindReplaceState first = m_cubit->state();
    // There is no earlier state at this point, so the first one stands on both sides.
    refresh(first, first);
    m_model->setResults({}, {}, {});
}

FindScreen::~FindScreen()
{
    // The subscription goes first, so that nothing close() does can call refresh() on a screen
    // being destroyed.
    m_sub = {};
    m_cubit->close();
}

// Derives every visible part from the state alone and may be called at any time; the previous
// state serves only to decide whether the rows need rebuilding.
void FindScreen::refresh(const FindReplaceState &previous, const FindReplaceState &s)
{
    for (int i = 0; i < m_scopes.size(); ++i)
        m_scopes[i]->setChecked(scopeOrder[i] == s.scope);
    m_matchCase->setChecked(s.options.matchCase);
    m_wholeWord->setChecked(s.options.wholeWord);
    m_find->setEnabled(!s.query.isEmpty());
    const bool showHits = !s.searching && s.searched && !s.hits.isEmpty();
    m_spinner->setVisible(s.searching);
    m_none->setVisible(!s.searching && s.searched && s.hits.isEmpty());
    m_none->setText(noMatchesLine(s.scope));
    // Needs a state that is neither searching nor searched, so an error never stands beside
    // results or the "no matches" line.
    m_error->setVisible(!s.searching && !s.searched && s.error.has_value());
    m_error->setText(s.error.value_or(QString()));
    m_count->setVisible(showHits);
    m_results->setVisible(showHits);
    // Resetting the model drops the selection, so a state that changes only the replacement text
    // must leave the rows alone. A search that has just ended refills them even when the hits are
    // equal, because the query or options, and with them the snippets, may differ.
    if (showHits && (previous.hits != s.hits || previous.searching || !previous.searched
                     || m_model->rowCount() == 0)) {
        m_count->setText(countLine(s.hits));
        m_model->setResults(s.hits, s.query, s.options);
    }
    m_review->setText(QStringLiteral("Review replacing '") + s.query + QStringLiteral("' with '") + s.replacement
                      + u'\'');
    m_review->setVisible(showHits);
    m_review->parentWidget()->setVisible(showHits);
}

void FindScreen::openHit(const QModelIndex &index)
{
    if (!index.isValid() || !m_model->isHit(index.row()))
        return;
    const QString docId = m_model->hitAt(index.row()).docId;
    // The request goes out before the route changes. Without a router the document is still
    // requested, but this screen stays.
    m_editor.add(editor::EditorOpenRequested{docId, false, std::nullopt, 0.0});
    if (auto *router = shell::Router::of(this))
        router->go(QStringLiteral("/write"));
}

void FindScreen::review()
{
    auto *router = shell::Router::of(this);
    if (!router)
        return;
    // The router is checked first, so no changeset is built that could not be shown. It travels in
    // a std::any, and the receiver must ask for exactly the type buildChangeset() returns.
    router->push(QStringLiteral("/changeset"), std::any(m_cubit->buildChangeset()));
}

// The page comes back without a parent, so the caller has to place it or delete it.
QWidget *makeFindPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("find.page"));
    page->setProperty("tolviRole", QStringLiteral("page"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    // Made once the page can reach the root's values.
    QTimer::singleShot(0, page, [page, layout] {
        const Providers *providers = Providers::of(page);
        // Both values are tested before either is fetched; if the providers or one of the values
        // is missing, the page gets the notice instead.
        if (providers && providers->has<data::ProjectSession>() && providers->has<editor::EditorBloc>()) {
            layout->addWidget(new FindScreen(providers->get<data::ProjectSession>(),
                                             providers->get<editor::EditorBloc>(), page));
            return;
        }
        addUnavailableNotice(page, layout, QStringLiteral("find.unavailable"), QStringLiteral("Find and replace is not available in this build yet."));
    });
    return page;
}

} // namespace tolvi::contents::ui
