#pragma once

#include "contents/worddiff.h"
#include "common/theme/tolvicolors.h"

#include <QLabel>
#include <QList>

namespace tolvi::contents::ui {

// A word difference as one read-only block of text in `ink`: added runs in
// `primary` on a light tint of it, underlined; removed runs in `accent` on a
// light tint of it, struck through. It takes no input: clicks and keys go to
// whatever holds it. Its accessible description reads the runs in order,
// "added: " and "removed: " before the changed ones.
class DiffText : public QLabel
{
    Q_OBJECT
public:
    explicit DiffText(QList<DiffSegment> segments, QWidget *parent = nullptr);

    const QList<DiffSegment> &segments() const { return m_segments; }

    // The rich text the block shows, in the given palette.
    static QString html(const QList<DiffSegment> &segments, const shell::TolviColors &colors);
    // What a screen reader is given.
    static QString spoken(const QList<DiffSegment> &segments);

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    QList<DiffSegment> m_segments;
};

} // namespace tolvi::contents::ui
