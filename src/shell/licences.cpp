/*
 * Gathers the licence texts for the licence page, step by step. The registry keeps factories;
 * collectors() runs them and gives fresh queues of steps, and LicenceCollector::next() runs steps
 * until it has an entry to give. A step yields one asset file, a fixed text or the sections of a
 * shared file, or it reads a JSON manifest and queues one further step per item. No licence file
 * is read before next() reaches its step, so a read failure shows up there and not at
 * registration.
 */
#include "licences.h"

#include "common/assets/assetreader.h"
#include "common/errors.h"
#include "common/json/json.h"
#include "common/text/whitespace.h"

#include <QRegularExpression>

namespace tolvi::shell {

namespace {

QString lineFeeds(QStringView text)
{
    QString out = text.toString();
    // CR LF pairs go before lone CRs; the other order would turn each pair into two line feeds and
    // double the line spacing.
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(u'\r', u'\n');
    return out;
}

// A licence file as its entry shows it: one kind of line end, no trailing blank.
QString licenceText(const AssetReader &assets, QStringView key)
{
    return text::trimRight(lineFeeds(assets.text(key)));
}

// The step holds its own copy of the reader, because it runs long after this call, when the
// caller's reference may be gone.
LicenceCollector::Step fileEntry(const AssetReader &assets, QString package, QString key)
{
    return [assets, package = std::move(package), key = std::move(key)](LicenceCollector &) {
        return QList<LicenceEntry>{{{package}, licenceText(assets, key)}};
    };
}

LicenceCollector::Step fixedEntry(QStringList packages, QString text)
{
    return [packages = std::move(packages), text = std::move(text)](LicenceCollector &) {
        return QList<LicenceEntry>{{packages, text}};
    };
}

// Both values are filled in by one arg() call, so a "%2" inside the key is not taken for a
// placeholder.
UserError manifestError(const QString &key, const QString &what)
{
    return UserError(QStringLiteral("The licence list “%1” is damaged: %2; reinstall Tolvi to bring it back.").arg(key, what));
}

} // namespace

LicenceCollector::LicenceCollector(std::vector<Step> steps)
    : m_steps(std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()))
{
}

// Loops because a step may give no entry: a manifest step only queues others. All entries of one
// step are handed out singly before the next step runs.
std::optional<LicenceEntry> LicenceCollector::next()
{
    while (m_ready.empty()) {
        if (m_steps.empty())
            return std::nullopt;
        // Taken off the queue before it runs, since it may add steps to that same queue. A step
        // that throws is thereby used up, and a further call carries on with the one behind it.
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        for (LicenceEntry &e : step(*this))
            m_ready.push_back(std::move(e));
    }
    LicenceEntry entry = std::move(m_ready.front());
    m_ready.pop_front();
    return entry;
}

LicenceRegistry &LicenceRegistry::instance()
{
    static LicenceRegistry registry;
    return registry;
}

// Runs every factory again at each call, because reading a collector uses it up.
std::vector<std::unique_ptr<LicenceCollector>> LicenceRegistry::collectors() const
{
    std::vector<std::unique_ptr<LicenceCollector>> out;
    out.reserve(m_factories.size());
    for (const LicenceCollectorFactory &make : m_factories)
        out.push_back(make());
    return out;
}

QString apacheNotice()
{
    return QStringLiteral(
        "Licensed under the Apache License, Version 2.0 (the \"License\");\n"
        "you may not use this file except in compliance with the License.\n"
        "You may obtain a copy of the License at\n"
        "\n"
        "    http://www.apache.org/licenses/LICENSE-2.0\n"
        "\n"
        "Unless required by applicable law or agreed to in writing, software\n"
        "distributed under the License is distributed on an \"AS IS\" BASIS,\n"
        "WITHOUT WARRANTIES OR CONDITIONS OF ANY KIND, either express or implied.\n"
        "See the License for the specific language governing permissions and\n"
        "limitations under the License.");
}

QString mitLicence(QStringView copyrightLine)
{
    return QStringLiteral("MIT License\n\n") + copyrightLine.toString() + QStringLiteral(
        "\n\n"
        "Permission is hereby granted, free of charge, to any person obtaining a copy\n"
        "of this software and associated documentation files (the \"Software\"), to deal\n"
        "in the Software without restriction, including without limitation the rights\n"
        "to use, copy, modify, merge, publish, distribute, sublicense, and/or sell\n"
        "copies of the Software, and to permit persons to whom the Software is\n"
        "furnished to do so, subject to the following conditions:\n"
        "\n"
        "The above copyright notice and this permission notice shall be included in all\n"
        "copies or substantial portions of the Software.\n"
        "\n"
        "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR\n"
        "IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,\n"
        "FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE\n"
        "AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER\n"
        "LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,\n"
        "OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE\n"
        "SOFTWARE.");
}

QList<LicenceEntry> zonosLicences(QStringView text)
{
    static const QRegularExpression header(QStringLiteral("^=== "), QRegularExpression::MultilineOption);
    const QString whole = lineFeeds(text);
    QList<LicenceEntry> entries;
    // The split consumes each header's opening "=== ", so a piece starts with
    // the package name.
    for (const QString &piece : whole.split(header)) {
        // A file that opens with a header yields an empty piece in front of it.
        if (text::trim(piece).isEmpty())
            continue;
        // Take "=== Foo ===" with "MIT" on the next line: the piece starts "Foo ===", the marker
        // is at 3, left(3) gives "Foo", and the rest from 3 + 4 = 7 on, trimmed, is "MIT".
        const qsizetype marker = piece.indexOf(QStringLiteral(" ==="));
        if (marker < 0)
            continue;
        entries.append({{piece.left(marker)}, text::trim(QStringView(piece).mid(marker + 4))});
    }
    return entries;
}

// The manifest is parsed and checked as a whole when this step runs, but the licence files it
// names are read one by one in the queued steps. Those keep the manifest's order, behind any steps
// already waiting.
LicenceCollector::Step manifestStep(const AssetReader &assets, QString manifestKey)
{
    return [assets, manifestKey = std::move(manifestKey)](LicenceCollector &collector) {
        const json::Value list = json::parse(assets.text(manifestKey), manifestKey);
        if (!list.isArray())
            throw manifestError(manifestKey, QStringLiteral("it is not a list"));
        for (const json::Value &item : list.toArray()) {
            const json::Object &o = item.toObject();
            QStringList packages;
            for (const json::Value &p : o.value(u"packages").toArray())
                if (p.isString())
                    packages.append(p.toString());
            const QString licence = o.value(u"licence").toString();
            // Items before the damaged one have queued their steps by now, and those stay in the
            // collector.
            if (packages.isEmpty() || licence.isEmpty())
                throw manifestError(manifestKey, QStringLiteral("an entry names no package or no licence"));
            const QString attribution = o.value(u"attribution").toString();
            // Captures copies, as the parsed list is gone by the time this step runs.
            collector.addStep([assets, packages, licence, attribution](LicenceCollector &) {
                QString body = licence == u"apache-2.0" ? apacheNotice() : licenceText(assets, licence);
                if (!attribution.isEmpty())
                    body = attribution + QStringLiteral("\n\n") + body;
                return QList<LicenceEntry>{{packages, body}};
            });
        }
        return QList<LicenceEntry>{};
    };
}

// Registers factories, so the steps are built anew for each run. Entries come out in the order of
// the pushes and of the registrations, with the basic voice between the two collectors made here.
void registerFontLicences(LicenceRegistry &registry, const AssetReader &assets)
{
    registry.addCollector([assets] {
        std::vector<LicenceCollector::Step> steps;
        steps.push_back(fileEntry(assets, QStringLiteral("Literata"), QStringLiteral("assets/fonts/Literata-OFL.txt")));
        steps.push_back(fileEntry(assets, QStringLiteral("Inter"), QStringLiteral("assets/fonts/Inter-OFL.txt")));
        steps.push_back(fixedEntry({QStringLiteral("llama.cpp"), QStringLiteral("ggml")},
                                   mitLicence(u"Copyright (c) 2023-2024 The ggml authors")));
        steps.push_back(fixedEntry({QStringLiteral("Ming-3.0-tts (model and reference code)")},
                                   mitLicence(u"Copyright (c) 2025 inclusionAI")));
        steps.push_back([assets](LicenceCollector &) {
            return zonosLicences(assets.text(u"assets/licences/zonos3-mini.txt"));
        });
        return std::make_unique<LicenceCollector>(std::move(steps));
    });
    registerBasicVoiceLicences(registry, assets);
    registry.addCollector([assets] {
        std::vector<LicenceCollector::Step> steps;
        steps.push_back(manifestStep(assets, QStringLiteral("assets/licences/libraries.json")));
        return std::make_unique<LicenceCollector>(std::move(steps));
    });
}

void registerBasicVoiceLicences(LicenceRegistry &registry, const AssetReader &assets)
{
    registry.addCollector([assets] {
        std::vector<LicenceCollector::Step> steps;
        steps.push_back(manifestStep(assets, QStringLiteral("assets/licences/basic-voice.json")));
        return std::make_unique<LicenceCollector>(std::move(steps));
    });
}

} // namespace tolvi::shell
