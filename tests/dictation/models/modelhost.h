#pragma once

// A dictation models repository over a temporary application-support folder
// and a loopback model host that serves the model table's paths.

#include "../../support/fakeprovider.h"
#include "dictation/voicemodelsrepository.h"

#include "common/preferences/preferencesstore.h"
#include "voices/httpmodeldownloader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace tolvi::test {

// The real table's models and file names, each file a few kilobytes, with
// the digest of what the host serves.
inline QList<dictation::MoonshineModel> smallCatalogue()
{
    QList<dictation::MoonshineModel> models = dictation::moonshineModels();
    int n = 0;
    for (dictation::MoonshineModel &m : models) {
        for (dictation::MoonshineModelFile &f : m.files) {
            f.bytes = 1000 + 137 * n;
            f.sha256 = QString::fromLatin1(
                QCryptographicHash::hash(testsupport::FakeProvider::pattern(7919 * n, f.bytes),
                                         QCryptographicHash::Sha256)
                    .toHex());
            ++n;
        }
    }
    return models;
}

struct ModelHost
{
    QTemporaryDir home;
    testsupport::FakeProvider host;
    std::unique_ptr<data::PreferencesStore> preferences;
    voices::HttpModelDownloader downloader;
    QList<dictation::MoonshineModel> models;
    std::unique_ptr<dictation::VoiceModelsRepository> repo;

    explicit ModelHost(QList<dictation::MoonshineModel> catalogue = smallCatalogue(),
                       std::optional<QString> root = std::nullopt)
        : models(std::move(catalogue))
    {
        downloader.client().setProxy(QNetworkProxy::NoProxy);
        preferences = std::make_unique<data::PreferencesStore>(home.filePath(QStringLiteral("preferences.json")));
        preferences->write(data::PreferencesStore::Changes().setString(
            dictation::VoiceModelsRepository::modelHostKey.toString(), host.base().toString() + QStringLiteral("/")));
        repo = std::make_unique<dictation::VoiceModelsRepository>(root.value_or(home.filePath(QStringLiteral("models"))),
                                                                  *preferences, &downloader, models);
    }

    const dictation::MoonshineModel &model(QStringView id) const
    {
        for (const dictation::MoonshineModel &m : models) {
            if (m.id == id)
                return m;
        }
        throw std::logic_error("no such model");
    }

    static QByteArray path(const dictation::MoonshineModel &model, const dictation::MoonshineModelFile &file)
    {
        return ("/model/" + model.name + "/quantized_26_08_21/" + file.name).toUtf8();
    }

    // The n-th file of the whole table, counted as smallCatalogue counts.
    int indexOf(const dictation::MoonshineModelFile &file) const
    {
        int n = 0;
        for (const dictation::MoonshineModel &m : models) {
            for (const dictation::MoonshineModelFile &f : m.files) {
                if (&f == &file || (f.name == file.name && f.bytes == file.bytes))
                    return n;
                ++n;
            }
        }
        return -1;
    }

    // The bytes the host serves for a file of the small catalogue.
    QByteArray body(const dictation::MoonshineModelFile &file) const
    {
        return testsupport::FakeProvider::pattern(7919 * indexOf(file), file.bytes);
    }

    // Every file of the model as the host has it: the small catalogue's
    // bodies, or pattern bodies of the listed sizes for the real table.
    void serve(const dictation::MoonshineModel &model, bool patterned = false)
    {
        for (const dictation::MoonshineModelFile &f : model.files) {
            testsupport::FakeReply reply;
            if (patterned)
                reply.patternBytes = f.bytes;
            else
                reply.body = body(f);
            host.replace("GET", path(model, f), reply);
        }
    }

    int requestsFor(const dictation::MoonshineModel &model, const dictation::MoonshineModelFile &file) const
    {
        int n = 0;
        for (const testsupport::FakeRequest &r : host.requests())
            n += r.target == path(model, file) ? 1 : 0;
        return n;
    }

    // Every listed file at its listed size, sparse, so that the real table
    // costs nothing on disk.
    static void fill(const QString &folder, const QList<dictation::MoonshineModelFile> &files)
    {
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const dictation::MoonshineModelFile &f : files) {
            QFile file(folder + u'/' + f.name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_TRUE(file.resize(f.bytes));
        }
    }
};

} // namespace tolvi::test
