#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tolvi {
class AssetReader;
}

namespace tolvi::shell {

// One licence on the licence page: the packages it covers and its plain
// text, shown with its line breaks.
struct LicenceEntry
{
    QStringList packages;
    QString text;

    bool operator==(const LicenceEntry &) const = default;
};

// The entries of one collector, read one at a time when the licence page
// asks for them, never at registration. next() gives none at the end and
// throws the reader's UserError when it fails at an entry; the entries given
// before stay given. Not reusable: each run makes a new collector.
class LicenceCollector
{
public:
    // A step reads what it needs when it is reached and gives its entries;
    // it may queue further steps behind the ones already queued.
    using Step = std::function<QList<LicenceEntry>(LicenceCollector &)>;

    explicit LicenceCollector(std::vector<Step> steps = {});

    std::optional<LicenceEntry> next();
    void addStep(Step step) { m_steps.push_back(std::move(step)); }

private:
    std::deque<Step> m_steps;
    std::deque<LicenceEntry> m_ready;
};

using LicenceCollectorFactory = std::function<std::unique_ptr<LicenceCollector>()>;

// The program's own licence registry, in place of a toolkit's: collectors in
// the order they were added. UI thread.
class LicenceRegistry
{
public:
    static LicenceRegistry &instance();

    void addCollector(LicenceCollectorFactory factory) { m_factories.push_back(std::move(factory)); }
    // Fresh collectors of every registered factory, in order.
    std::vector<std::unique_ptr<LicenceCollector>> collectors() const;
    void clear() { m_factories.clear(); }
    int size() const { return int(m_factories.size()); }

private:
    std::vector<LicenceCollectorFactory> m_factories;
};

// Adds, reading through `assets` when the page asks: the first collector (the
// fonts Literata and Inter, llama.cpp and ggml, Ming-3.0-tts, the sections of
// "assets/licences/zonos3-mini.txt"), then the basic voice's
// (registerBasicVoiceLicences), then the libraries the program links, listed
// in "assets/licences/libraries.json". Reads nothing now, so it cannot fail.
void registerFontLicences(LicenceRegistry &registry, const AssetReader &assets);
// The basic voice's works that this build ships, as "assets/licences/
// basic-voice.json" lists them; an empty list yields nothing.
void registerBasicVoiceLicences(LicenceRegistry &registry, const AssetReader &assets);

// One step per entry of a licence manifest: a JSON array of objects with
// "packages" (list of texts), an optional "attribution" (text, put before the
// licence with a blank line) and "licence": "apache-2.0" for the standard
// notice or the asset key of a licence file. Read when the step is reached.
LicenceCollector::Step manifestStep(const AssetReader &assets, QString manifestKey);

// The entries of the Zonos pack's licence file in file order: a section opens
// with a line "=== <package> ===" and its licence text follows, trimmed.
// CR LF and lone CR read as LF; text before the first header and a header
// without its closing " ===" are skipped.
QList<LicenceEntry> zonosLicences(QStringView text);

// The standard texts the collectors fill in.
QString apacheNotice();
QString mitLicence(QStringView copyrightLine);

} // namespace tolvi::shell
