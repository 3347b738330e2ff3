#pragma once
// Bytes of an asset that the frame generator cannot open as a file: the generator asks a
// resource-loader delegate for them, one loading request at a time, on the generating thread.
// A request asks for the content information (type, length), for a range of data, or both; the
// delegate answers it completely (respond, then finish or fail) before it returns.

#include "platform/Cancellation.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace quorvel {

class AssetLoadingRequest {
public:
    struct ContentInformation {
        QString contentType;
        qint64 contentLength = 0;
        bool byteRangeAccessSupported = false;
    };
    struct DataRequest {
        qint64 requestedOffset = 0;
        qint64 requestedLength = 0;
        qint64 currentOffset = 0;
        bool requestsAllDataToEndOfResource = false;
    };

    AssetLoadingRequest(bool wantsContentInformation, std::optional<DataRequest> data, CancellationToken token = {})
        : m_data(std::move(data)), m_token(std::move(token))
    {
        if (wantsContentInformation) {
            m_information = ContentInformation{};
        }
    }

    ContentInformation* contentInformationRequest() { return m_information ? &*m_information : nullptr; }
    DataRequest* dataRequest() { return m_data ? &*m_data : nullptr; }
    bool isCancelled() const { return m_token.isCancelled(); }

    // Hands over the next bytes of the data request and advances its current offset.
    void respond(const QByteArray& bytes)
    {
        m_received += bytes;
        if (m_data) {
            m_data->currentOffset += bytes.size();
        }
    }
    void finishLoading() { m_finished = true; }
    void finishLoading(const QString& errorDomain, int errorCode)
    {
        m_finished = true;
        m_errorDomain = errorDomain;
        m_errorCode = errorCode;
    }

    bool isFinished() const { return m_finished; }
    bool failed() const { return m_errorDomain.has_value(); }
    const std::optional<QString>& errorDomain() const { return m_errorDomain; }
    int errorCode() const { return m_errorCode; }
    const QByteArray& received() const { return m_received; }
    const std::optional<ContentInformation>& contentInformation() const { return m_information; }

private:
    std::optional<ContentInformation> m_information;
    std::optional<DataRequest> m_data;
    CancellationToken m_token;
    QByteArray m_received;
    bool m_finished = false;
    std::optional<QString> m_errorDomain;
    int m_errorCode = 0;
};

class AssetResourceLoaderDelegate {
public:
    virtual ~AssetResourceLoaderDelegate() = default;
    // Answers whether the delegate took the request; a request it took is finished or failed
    // when this returns.
    virtual bool shouldWaitForLoadingOfRequestedResource(AssetLoadingRequest& request) = 0;
};

} // namespace quorvel
