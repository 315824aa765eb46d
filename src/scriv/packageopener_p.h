#pragma once

#include "itemfileresolver.h"
#include "scrivpackage.h"

#include <QHash>

namespace tolvi::scriv {

// The opening yields to the event loop after this many item file reads.
inline constexpr int readsPerSlice = 16;

// One opening of a package, run in slices so that the caller can yield to the
// event loop between them.
class PackageOpener
{
public:
    PackageOpener(std::shared_ptr<const ScrivStorage> storage, QString name)
        : m_storage(std::move(storage)), m_name(std::move(name)), m_index(QStringList())
    {
    }

    // Runs until the next pause; false once the opening has ended.
    bool advance();
    ScrivOpenResult result() const;

private:
    enum class Phase { Begin, Synopses, Checks, Contents, Sizes, Done };

    void add(PreflightCode code, const QString &message, QStringList paths = {}, PreflightDetail detail = {});
    void block(PreflightCode code, const QString &message, QStringList paths = {}, PreflightDetail detail = {});
    bool begin();
    void collect(const ScrivItemPtr &item);
    ScrivItemPtr rebuilt(const ScrivItemPtr &item) const;
    void attachDone();
    void checksBeforeContents();
    void lockCheck();
    void mobileCheck();
    void searchIndexChecks();
    void checksAfterContents();
    std::optional<QByteArray> readItemFile(const QString &path);

    std::shared_ptr<const ScrivStorage> m_storage;
    QString m_name;
    QList<PreflightIssue> m_issues;
    Phase m_phase = Phase::Begin;
    bool m_blocked = false;
    int m_budget = readsPerSlice;

    PackageIndex m_index;
    QString m_binderFile;
    ScrivLayout m_layout = ScrivLayout::Data;
    std::optional<ScrivProject> m_parsed;
    std::optional<ItemFileResolver> m_resolver;
    std::optional<ScrivProject> m_project;

    // attach: each item's files in pre-order, then their synopses read one by one.
    struct Attached
    {
        std::optional<ScrivItemFiles> files;
        std::optional<QString> synopsis;
    };
    QList<const ScrivItem *> m_order;
    QHash<const ScrivItem *, Attached> m_attached;
    qsizetype m_next = 0;

    QList<ScrivItemPtr> m_items;
    QStringList m_unreadable;
    qsizetype m_contentStep = 0;
    qint64 m_bytes = 0;
    QList<ScrivFileStat> m_seen; // of each index path, in its order, as the listing found it
};


} // namespace tolvi::scriv
