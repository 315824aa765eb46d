/*
 * Builds the list of speech engines a screen shows and answers questions about it: what can run,
 * what takes disk space and which reading engine is worth offering. speechEngines() makes one row
 * per engine from the studio's present state, sorts the runnable ones to the front and adds the
 * dictation models behind them. betterReadEngine(), downloadedBytes() and downloadsSummary() work
 * on rows already built, so their answers are as old as those rows. speechHere() bundles a fresh
 * list with the stored and automatic choices.
 */
#include "enginecatalogue.h"

#include "dictation/voicemodelsrepository.h"
#include "dictation/voicemodelsstate.h"
#include "stores/speechengines.h"
#include "voices/devicereadengine.h"
#include "voices/basicvoice.h"
#include "voices/voicestudioport.h"

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace tolvi::voicelib {

using voices::EngineInfo;
using voices::EngineRole;
using voices::EngineState;
using voices::VoiceEngineKind;
using voices::VoicePack;

namespace {

// Looser than what ready() asks for: a row that still needs a download or a key counts as able to
// run here, so it sorts among the first.
bool canRun(const EngineInfo &row)
{
    return row.state != EngineState::CantRun;
}

// The rows that can run first, then the others, each group in given order.
void runnableFirst(QList<EngineInfo> &rows)
{
    // The partition has to be the stable one, since the order in which rows were appended is the
    // order shown inside each group.
    std::stable_partition(rows.begin(), rows.end(), canRun);
}

// The bytes an installed pack takes on disk. Zonos is summed from its own table of installed
// files; for every other pack the download size serves as the installed size.
qint64 installedBytes(VoicePack pack)
{
    if (pack != VoicePack::Zonos)
        return voices::downloadBytes(pack);
    qint64 sum = 0;
    for (const voices::VoicePackFile &file : voices::zonosInstalledFiles)
        sum += file.bytes;
    return sum;
}

// The fixed part of a pack's row; packRow() adds what depends on this machine.
struct PackRow
{
    QString id;
    QString label;
    QString name;
    VoicePack pack;
    voices::EngineRoles roles;
    // Set for the Qwen packs that read aloud. The voice makers leave it false, so a slow device
    // puts no caution on them.
    bool speedCaution = false;
};

// The state is settled in order: an installed pack is Installed even when `cant` is given, one
// with the native library and no `cant` is CanDownload, and all else is CantRun. Without a studio,
// for example, nativeReady is false and the row says it is not available on this device.
EngineInfo packRow(voices::VoiceStudioPort *studio, const PackRow &entry, const std::optional<QString> &cant,
                   const std::optional<QString> &caution)
{
    const bool nativeReady = studio && studio->nativeLibraryFolder();
    const voices::VoicePacksRepositoryPort *packs = studio ? studio->packRepository() : nullptr;
    // Without the native library a pack does not count as installed, even if its files are there,
    // because nothing could run it.
    const bool installed = nativeReady && packs && packs->isInstalled(entry.pack);
    EngineInfo row;
    row.id = entry.id;
    row.label = entry.label;
    row.name = entry.name;
    row.roles = entry.roles;
    row.size = voices::downloadBytes(entry.pack);
    if (installed)
        row.onDisk = installedBytes(entry.pack);
    if (installed)
        row.state = EngineState::Installed;
    else if (nativeReady && !cant)
        row.state = EngineState::CanDownload;
    else
        row.state = EngineState::CantRun;
    // For a downloadable pack `cant` is empty here, so the row gets a reason only when it is
    // CantRun.
    if (!installed)
        row.cant = nativeReady ? cant : std::optional<QString>(notAvailableHere.toString());
    if (nativeReady)
        row.caution = caution;
    row.kind = entry.pack == VoicePack::Zonos ? VoiceEngineKind::Zonos : VoiceEngineKind::Qwen;
    row.pack = entry.pack;
    return row;
}

// A row for an engine reached through the studio's bridge. It is Installed when its id is among
// the bridged ones, else CantRun; it is never offered as a download. `bytesWhenAbsent` fills the
// size only in the second case.
EngineInfo bridgedRow(const QStringList &bridged, QString id, QString label, QString name, voices::EngineRoles roles,
                      VoiceEngineKind kind, std::optional<qint64> bytesWhenAbsent)
{
    EngineInfo row;
    row.id = std::move(id);
    row.label = std::move(label);
    row.name = std::move(name);
    row.roles = roles;
    row.kind = kind;
    row.cant = notAvailableHere.toString();
    // The lookup uses row.id because `id` was moved from above.
    if (bridged.contains(row.id)) {
        row.state = EngineState::Installed;
    } else {
        row.state = EngineState::CantRun;
        row.size = bytesWhenAbsent;
    }
    return row;
}

} // namespace

QList<EngineInfo> speechEngines(voices::VoiceStudioPort *studio, bool elevenLabsKey,
                                const dictation::VoiceModelsRepository *dictation)
{
    // A null studio gives an empty list, which turns each bridged row into CantRun.
    const QStringList bridged = studio ? studio->bridgeIds() : QStringList{};
    const bool tooSlow = studio && studio->speed().fit() == voices::VoiceFit::TooSlow;
    const std::optional<QString> caution =
        tooSlow ? std::optional<QString>(tooSlowCaution.toString()) : std::nullopt;

    // The order here is the order on screen within each group. The ids are also matched by name in
    // betterReadEngine(), so a renamed id has to change there too.
    const std::array<PackRow, 6> qwenRows{{
        {u"qwen-design"_s, u"Heavy · makes voices from a description"_s, u"Qwen3-TTS VoiceDesign 1.7B"_s,
         VoicePack::Design, EngineRole::MakesVoices},
        {u"qwen"_s, u"Heavy · quality speech"_s, u"Qwen3-TTS 1.7B"_s, VoicePack::Natural, EngineRole::Reads, true},
        {u"qwen-light"_s, u"Medium · quality speech"_s, u"Qwen3-TTS 0.6B"_s, VoicePack::Light, EngineRole::Reads,
         true},
        {u"qwen-design-q4"_s, u"Heavy, compact · makes voices from a description"_s,
         u"Qwen3-TTS VoiceDesign 1.7B, 4-bit"_s, VoicePack::Design4, EngineRole::MakesVoices},
        {u"qwen-q4"_s, u"Heavy, compact · quality speech"_s, u"Qwen3-TTS 1.7B, 4-bit"_s, VoicePack::Natural4,
         EngineRole::Reads, true},
        {u"qwen-light-q4"_s, u"Medium, compact · quality speech"_s, u"Qwen3-TTS 0.6B, 4-bit"_s, VoicePack::Light4,
         EngineRole::Reads, true},
    }};

    QList<EngineInfo> rows;
    rows.append(bridgedRow(bridged, u"voxcpm"_s, u"Very heavy · best for making voices"_s, u"VoxCPM2"_s,
                           EngineRole::Reads | EngineRole::MakesVoices, VoiceEngineKind::Voxcpm, std::nullopt));
    for (const PackRow &entry : qwenRows)
        rows.append(packRow(studio, entry, std::nullopt, entry.speedCaution ? caution : std::nullopt));
    rows.append(bridgedRow(bridged, u"ming"_s, u"Medium · expressive"_s, u"Ming-3.0"_s, EngineRole::Reads,
                           VoiceEngineKind::Ming, 2970486893));
    // Only a studio can rule Zonos out here. Without one, packRow() already finds no native
    // library and gives the same reason.
    const std::optional<QString> zonosCant = studio && !studio->zonosAvailable()
                                                 ? std::optional<QString>(notAvailableHere.toString())
                                                 : std::nullopt;
    rows.append(packRow(studio, {u"zonos"_s, u"Light"_s, u"ZONOS3-Mini"_s, VoicePack::Zonos, EngineRole::Reads},
                        zonosCant, std::nullopt));
    // An availability not yet known counts as no, so the row is left out until a later call finds
    // the answer cached.
    if (studio && studio->basic().cachedAvailable().value_or(false)) {
        EngineInfo row;
        row.id = u"zezuzezo"_s;
        row.label = u"Ultralight · male / female"_s;
        row.name = u"zezu-zezo"_s;
        row.roles = EngineRole::Reads;
        row.state = EngineState::BuiltIn;
        row.kind = VoiceEngineKind::Zezuzezo;
        rows.append(row);
    }
    if (studio) {
        EngineInfo row;
        row.id = u"elevenlabs"_s;
        row.label = u"Cloud"_s;
        row.name = u"ElevenLabs"_s;
        row.roles = EngineRole::MakesVoices;
        // Both states pass canRun(), so the cloud row stays in the first group with or without a
        // key; only with the key does ready() return it.
        row.state = elevenLabsKey ? EngineState::KeyAdded : EngineState::NeedsKey;
        row.kind = VoiceEngineKind::Elevenlabs;
        rows.append(row);
    }
    {
        // Added without any condition, so the catalogue is never empty.
        EngineInfo row;
        row.id = u"system"_s;
        row.label = u"System voice"_s;
        row.name = u"this device’s own"_s;
        row.roles = EngineRole::Reads;
        row.state = EngineState::BuiltIn;
        rows.append(row);
    }
    // Sorted before the dictation models are added, so those stay behind all of these rows.
    // Without a studio the nine rows before "system" cannot run, and "system", appended last,
    // comes out first.
    runnableFirst(rows);

    if (dictation) {
        QList<EngineInfo> models;
        for (const dictation::MoonshineModel &model : dictation->models()) {
            const bool installed = dictation->isInstalled(model);
            // The size on disk is asked for installed models only; the others carry none and so
            // stay out of downloadedBytes().
            models.append(dictationEngine(model, installed,
                                          installed ? std::optional<qint64>(dictation->bytesOnDisk(model))
                                                    : std::nullopt));
        }
        runnableFirst(models);
        rows.append(models);
    }
    return rows;
}

// Picks one candidate by the device's speed, then drops it unless it can be downloaded now and
// ranks above the engine in use.
std::optional<EngineInfo> betterReadEngine(const QList<EngineInfo> &rows, const std::optional<QString> &inUse,
                                           voices::VoiceStudioPort *studio)
{
    if (!studio || !studio->nativeLibraryFolder())
        return std::nullopt;
    QString candidate;
    if (studio->speed().fit() != voices::VoiceFit::TooSlow)
        candidate = u"qwen-light"_s;
    else if (studio->offersZonos())
        candidate = u"zonos"_s;
    else
        return std::nullopt;
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const EngineInfo &r) { return r.id == candidate; });
    // An installed candidate is not offered either: there is nothing left to download.
    if (row == rows.end() || row->state != EngineState::CanDownload)
        return std::nullopt;
    // Reading engines from the plainest to the best; the position is the rank. With "system" (0)
    // in use, "qwen-light" (4) is offered; with "qwen-q4" (5) in use it is not.
    static const QStringList quality{u"system"_s,     u"zezuzezo"_s, u"zonos"_s, u"qwen-light-q4"_s, u"qwen-light"_s,
                                     u"qwen-q4"_s,    u"qwen"_s,     u"ming"_s,  u"voxcpm"_s};
    // No engine in use, or one missing from the list, gives -1, and the candidate is then offered.
    const qsizetype inUseAt = inUse ? quality.indexOf(*inUse) : -1;
    if (inUseAt >= 0 && inUseAt >= quality.indexOf(candidate))
        return std::nullopt;
    return *row;
}

qint64 downloadedBytes(const QList<EngineInfo> &rows)
{
    qint64 sum = 0;
    // The codec file is shared by the Qwen packs and is not part of a row's own bytes. Two Qwen
    // packs of 100 and 200 and a Zonos pack of 50 give 350 plus the codec once.
    bool codec = false;
    for (const EngineInfo &row : rows) {
        if (!row.onDisk)
            continue;
        sum += *row.onDisk;
        if (row.pack && *row.pack != VoicePack::Zonos)
            codec = true;
    }
    return codec ? sum + voices::qwenCodecFile.bytes : sum;
}

QString downloadsSummary(const QList<EngineInfo> &rows)
{
    // Counts rows that have a size at all, whatever its value, the same rows that
    // downloadedBytes() adds up.
    const auto installed = std::count_if(rows.begin(), rows.end(), [](const EngineInfo &r) { return r.onDisk; });
    if (installed == 0)
        return u"Nothing downloaded"_s;
    return QString::number(installed) + u" installed · "_s + voices::engineSize(downloadedBytes(rows));
}

std::optional<EngineInfo> SpeechHere::engine(const std::optional<QString> &id) const
{
    if (!id)
        return std::nullopt;
    for (const EngineInfo &row : engines) {
        if (row.id == *id)
            return row;
    }
    return std::nullopt;
}

QList<EngineInfo> SpeechHere::ready(EngineRole role) const
{
    QList<EngineInfo> rows;
    for (const EngineInfo &row : engines) {
        // CanDownload and NeedsKey are left out: such an engine would first need something from
        // the user.
        const bool usable = row.state == EngineState::BuiltIn || row.state == EngineState::Installed ||
                            row.state == EngineState::KeyAdded;
        if (usable && row.roles.testFlag(role))
            rows.append(row);
    }
    return rows;
}

SpeechHere speechHere(voices::VoiceStudioPort *studio, bool elevenLabsKey,
                      const dictation::VoiceModelsRepository *dictation, const dictation::VoiceModelsState *models)
{
    SpeechHere here;
    here.engines = speechEngines(studio, elevenLabsKey, dictation);
    if (models) {
        here.dictationChosen = models->engineChosen();
        here.dictationAutomatic = models->engineAutomatic();
    }
    // Without a reader the defaults of SpeechHere stand, so readInUse() answers "system".
    if (const voices::DeviceReadEngine *reader = voices::DeviceReadEngine::instance()) {
        here.readChosen = reader->stored();
        here.readAutomatic = reader->automatic();
    }
    return here;
}

} // namespace tolvi::voicelib
