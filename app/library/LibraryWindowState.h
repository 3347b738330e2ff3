#pragma once
// What the library window shares with the rest of the application: the page it shows, the
// items being moved or exported, the item to reveal, the import's progress and report, and
// whether a file drag is over it. One instance per run; GUI thread only. Each property has
// its own change signal; subclasses (the downloads state) add their own.

#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace quorvel {

class LibraryWindowState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool privateSelected READ privateSelected WRITE setPrivateSelected NOTIFY privateSelectedChanged)
    Q_PROPERTY(bool receivingFiles READ receivingFiles WRITE setReceivingFiles NOTIFY receivingFilesChanged)

public:
    enum class Category { all, history };
    static QString rawValue(Category category);
    // Exact, case-sensitive: "History" is no category.
    static std::optional<Category> categoryFromRawValue(const QString& rawValue);

    explicit LibraryWindowState(QObject* parent = nullptr);

    virtual bool privateSelected() const { return m_privateSelected; }
    virtual void setPrivateSelected(bool value);
    virtual const QSet<QUuid>& movingPrivate() const { return m_movingPrivate; }
    virtual void setMovingPrivate(const QSet<QUuid>& value);
    virtual const QSet<QUuid>& awaitingPrivateMove() const { return m_awaitingPrivateMove; }
    virtual void setAwaitingPrivateMove(const QSet<QUuid>& value);
    virtual Category category() const { return m_category; }
    virtual void setCategory(Category value);
    virtual std::optional<QUuid> selectedID() const { return m_selectedID; }
    virtual void setSelectedID(const std::optional<QUuid>& value);
    // Only its change matters: every fresh token asks the content view to reveal selectedID.
    virtual QUuid revealRequest() const { return m_revealRequest; }
    virtual void setRevealRequest(const QUuid& value);
    void requestReveal() { setRevealRequest(QUuid::createUuid()); }
    virtual const QSet<QUuid>& exporting() const { return m_exporting; }
    virtual void setExporting(const QSet<QUuid>& value);
    virtual std::optional<QUuid> selectedGroupID() const { return m_selectedGroupID; }
    virtual void setSelectedGroupID(const std::optional<QUuid>& value);
    virtual std::optional<QString> importStatus() const { return m_importStatus; }
    virtual void setImportStatus(const std::optional<QString>& value);
    virtual std::optional<QString> importReport() const { return m_importReport; }
    virtual void setImportReport(const std::optional<QString>& value);
    virtual bool receivingFiles() const { return m_receivingFiles; }
    virtual void setReceivingFiles(bool value);

signals:
    // Before any property is stored (the object's change publisher).
    void objectWillChange();
    void privateSelectedChanged();
    void movingPrivateChanged();
    void awaitingPrivateMoveChanged();
    void categoryChanged();
    void selectedIDChanged();
    void revealRequestChanged();
    void exportingChanged();
    void selectedGroupIDChanged();
    void importStatusChanged();
    void importReportChanged();
    void receivingFilesChanged();

private:
    bool m_privateSelected = false;
    QSet<QUuid> m_movingPrivate;
    QSet<QUuid> m_awaitingPrivateMove;
    Category m_category = Category::all;
    std::optional<QUuid> m_selectedID;
    QUuid m_revealRequest;
    QSet<QUuid> m_exporting;
    std::optional<QUuid> m_selectedGroupID;
    std::optional<QString> m_importStatus;
    std::optional<QString> m_importReport;
    bool m_receivingFiles = false;
};

} // namespace quorvel
