/*
 * Builds what the speech settings show of the engines: a size as text, a catalogue row for a
 * dictation model, and the engine that reads lines on this device.
 */
#include "speechengines.h"

#include "voices/devicereadengine.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace tolvi::voicelib {

QString megabytes(qint64 bytes)
{
    // Decimal megabytes, rounded to the nearest with halves going up: 62,500,000 bytes give "63
    // MB".
    return QString::number(std::llround(double(bytes) / 1e6)) + u" MB"_s;
}

voices::EngineInfo dictationEngine(const dictation::MoonshineModel &model, bool installed,
                                   std::optional<qint64> onDisk)
{
    // Stays the headline for a model id not listed below.
    QString headline = model.label;
    if (model.id == u"medium")
        headline = u"Heavy · most accurate"_s;
    else if (model.id == u"small")
        headline = u"Balanced"_s;
    else if (model.id == u"tiny")
        headline = u"Light · fastest"_s;
    voices::EngineInfo row;
    row.id = u"moonshine-"_s + model.id;
    row.label = headline;
    row.name = model.label;
    row.size = model.downloadBytes();
    row.roles = voices::EngineRole::Dictation;
    row.state = installed ? voices::EngineState::Installed : voices::EngineState::CanDownload;
    row.model = model;
    row.onDisk = onDisk;
    return row;
}

std::optional<QString> deviceLineEngine()
{
    // Without a DeviceReadEngine instance the default reading engine answers.
    const voices::DeviceReadEngine *engine = voices::DeviceReadEngine::instance();
    return engine ? engine->lineEngine() : voices::defaultReadingEngine();
}

} // namespace tolvi::voicelib
