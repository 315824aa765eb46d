#pragma once

// Pieces the Scrivener sheets share: their reassurances, icons of the shipped
// icon font and the bullet line in the accent colour.
#include <QLabel>
#include <QString>

namespace tolvi::scriv::ui {

// The sheets' reassurance that the Scrivener project is left as it is.
inline QString importCopyNote() { return QStringLiteral("Import a copy; your Scrivener project isn\u2019t changed."); }
inline QString unchangedNote() { return QStringLiteral("Your Scrivener project wasn\u2019t changed."); }

// A Material Icons glyph at `pixelSize`, as a label.
QLabel *iconLabel(QChar glyph, int pixelSize, QWidget *parent);

// "·  " in the theme's accent colour, then the sentence, wrapped. The colour
// is read again when the theme changes.
class BulletLine : public QLabel
{
    Q_OBJECT
public:
    explicit BulletLine(const QString &sentence, QWidget *parent = nullptr);
    const QString &sentence() const { return m_sentence; }
    static QString bullet() { return QStringLiteral("\u00b7  "); }

protected:
    void changeEvent(QEvent *event) override;

private:
    void render();

    QString m_sentence;
};

} // namespace tolvi::scriv::ui
