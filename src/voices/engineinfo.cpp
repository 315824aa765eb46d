/*
 * Turns a catalogue row into the text shown for it and picks default engines. Nothing here changes
 * a row or keeps state, and subtitle() gets its size figures from engineSize().
 */
#include "engineinfo.h"

#include <QStringList>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tolvi::voices {

QString EngineInfo::oneLine() const
{
    return label + u" · "_s + name;
}

QString EngineInfo::subtitle(bool inUse) const
{
    QStringList parts{name};
    switch (state) {
    case EngineState::BuiltIn:
        parts.append(u"built in"_s);
        break;
    case EngineState::Installed:
        // An installed engine of unknown size shows the word alone, with no figure in front.
        parts.append(size ? engineSize(*size) + u" · installed"_s : u"installed"_s);
        break;
    case EngineState::CanDownload:
        // An unknown size reads "0 MB" here, since a downloadable row shows a size and no state
        // word.
        parts.append(engineSize(size.value_or(0)));
        break;
    case EngineState::NeedsKey:
        parts.append(u"your own key"_s);
        break;
    case EngineState::KeyAdded:
        parts.append(u"your key is added"_s);
        break;
    case EngineState::CantRun:
        parts.append(cant.value_or(u"can’t run on this device"_s));
        break;
    }
    if (caution)
        parts.append(*caution);
    if (inUse)
        parts.append(u"in use"_s);
    return parts.join(u" · "_s);
}

QString engineSize(qint64 bytes)
{
    // The unit is chosen before rounding, so 999,999,999 bytes gives "1000 MB" and one byte more
    // gives "1.0 GB".
    if (bytes >= 1'000'000'000)
        return QString::number(double(bytes) / 1e9, 'f', 1) + u" GB"_s;
    // std::llround rounds halves away from zero.
    return QString::number(std::llround(double(bytes) / 1e6)) + u" MB"_s;
}

std::optional<QString> defaultReadingEngine()
{
    return std::nullopt;
}

VoiceEngineKind defaultDesignEngine(const QList<VoiceEngineKind> &canMake)
{
    // Qwen wins wherever it stands in the list. Testing for an empty list here also keeps first()
    // below from being called on one.
    if (canMake.isEmpty() || canMake.contains(VoiceEngineKind::Qwen))
        return VoiceEngineKind::Qwen;
    return canMake.first();
}

bool EngineInfo::operator==(const EngineInfo &other) const
{
    return id == other.id && state == other.state && size == other.size && cant == other.cant
        && caution == other.caution && onDisk == other.onDisk;
}

} // namespace tolvi::voices
