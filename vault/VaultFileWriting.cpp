#include "vault/VaultFileWriting.h"

#include "platform/PersistedJson.h"
#include "vault/ChunkPipeline.h"
#include "vault/FileIO.h"
#include "vault/VaultError.h"
#include "vault/VaultFileHeader.h"
#include "vault/VaultReader.h"

#include <openssl/crypto.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace quorvel::VaultFile {

using namespace vaultio;

namespace {

constexpr quint64 recordSize = quint64(chunkSize) + 16;
// Written chunks go to the disk in steps of this many, while later ones are still sealed, so
// the sync at the end finds little left to write.
constexpr quint64 writebackStep = 8;

quint64 chunkCount(quint64 length)
{
    return (length + quint64(chunkSize) - 1) / quint64(chunkSize);
}

size_t chunkLength(quint64 length, quint64 index)
{
    return size_t(std::min<quint64>(length - index * quint64(chunkSize), quint64(chunkSize)));
}

void checkCancel(const std::function<bool()>& cancelled)
{
    if (cancelled()) {
        throw VaultError(VaultError::cancelled);
    }
}

void nameThread(const char* name)
{
    ::pthread_setname_np(::pthread_self(), name);
}

// A chunk's plain bytes, wiped whatever way the buffer goes.
struct PlainBuffer {
    std::vector<unsigned char> bytes;
    explicit PlainBuffer(size_t size) : bytes(size) {}
    ~PlainBuffer() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct SealedChunk {
    std::vector<unsigned char> bytes;
    size_t size = 0;
};

// Ties the stages of one write together: how many chunks are in the file, and the first
// failure of any stage, after which every stage ends at its next step.
class WriteProgress {
public:
    // Ends a stage that another stage's failure stopped; never the failure reported.
    struct Stopped {};

    explicit WriteProgress(quint64 total) : m_total(total) {}

    quint64 total() const { return m_total; }

    // Chunks 0 ..< count are in the file.
    void setWritten(quint64 count)
    {
        {
            std::lock_guard guard(m_lock);
            m_written = count;
        }
        m_changed.notify_all();
    }
    // Waits until at least `count` chunks are in the file; answers how many are.
    quint64 waitForWritten(quint64 count)
    {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [&] { return m_failure || m_written >= count; });
        if (m_failure) {
            throw Stopped();
        }
        return m_written;
    }
    // Keeps the first failure.
    void fail(std::exception_ptr error)
    {
        {
            std::lock_guard guard(m_lock);
            if (!m_failure) {
                m_failure = std::move(error);
            }
        }
        m_changed.notify_all();
    }
    void throwIfStopped()
    {
        std::lock_guard guard(m_lock);
        if (m_failure) {
            throw Stopped();
        }
    }
    std::exception_ptr failure()
    {
        std::lock_guard guard(m_lock);
        return m_failure;
    }

private:
    const quint64 m_total;
    std::mutex m_lock;
    std::condition_variable m_changed;
    quint64 m_written = 0;
    std::exception_ptr m_failure;
};

// Seals every chunk record after the header and writes it, in order, on the calling thread.
void writeChunks(int fd, quint64 length, const VaultKey& fileKey, const QByteArray& headerData,
                 const std::function<bool()>& cancelled, const PlainSource& source, WriteProgress& progress)
{
    std::vector<SealedChunk> buffers(ChunkPipeline::window());
    ChunkPipeline::run(
        "vault-seal", progress.total(),
        [&]() -> ChunkPipeline::Producer {
            auto cipher = std::make_shared<GcmCipher>();
            auto plain = std::make_shared<PlainBuffer>(size_t(std::min<quint64>(length, quint64(chunkSize))));
            auto aad = std::make_shared<QByteArray>(headerData + bigEndian64(0));
            return [&, cipher, plain, aad](quint64 index, size_t slot) {
                checkCancel(cancelled);
                const size_t n = chunkLength(length, index);
                source(index * quint64(chunkSize), plain->bytes.data(), n);
                const QByteArray nonce = chunkNonce(index);
                aad->replace(headerData.size(), 8, bigEndian64(index));
                SealedChunk& sealed = buffers[slot];
                sealed.bytes.resize(n + 16);
                const bool ok = cipher->seal(fileKey, reinterpret_cast<const unsigned char*>(nonce.constData()),
                                             reinterpret_cast<const unsigned char*>(aad->constData()),
                                             size_t(aad->size()), plain->bytes.data(), n, sealed.bytes.data(),
                                             sealed.bytes.data() + n);
                OPENSSL_cleanse(plain->bytes.data(), n);
                if (!ok) {
                    throw std::runtime_error("AES-GCM sealing failed");
                }
                sealed.size = n + 16;
            };
        },
        [&](quint64 index, size_t slot) {
            progress.throwIfStopped();
            writeFully(fd, buffers[slot].bytes.data(), buffers[slot].size);
            progress.setWritten(index + 1);
        });
}

// Starts the disk's writing of each step of written chunks. Only a hint: its errors are left
// to the sync, which sees them too.
void handToDisk(int fd, quint64 firstRecord, quint64 fileSize, WriteProgress& progress)
{
    const auto offset = [&](quint64 chunks) { return std::min(firstRecord + chunks * recordSize, fileSize); };
    quint64 handed = 0;
    while (handed < progress.total()) {
        const quint64 written = progress.waitForWritten(std::min(progress.total(), handed + writebackStep));
        ::sync_file_range(fd, off_t(offset(handed)), off_t(offset(written) - offset(handed)), SYNC_FILE_RANGE_WRITE);
        handed = written;
    }
}

// Reads every chunk back as soon as it is in the file, through readers of its own (each proves
// the header first), which authenticates it; hashes the plain bytes in order when asked to.
std::optional<MediaContentFingerprint> readChunks(const QString& path, const VaultKey& wrappingKey,
                                                  const QUuid& identifier, quint64 length,
                                                  const std::function<bool()>& cancelled, bool fingerprint,
                                                  WriteProgress& progress)
{
    std::vector<QByteArray> buffers(ChunkPipeline::window());
    struct Wipe {
        std::vector<QByteArray>& buffers;
        ~Wipe()
        {
            for (QByteArray& piece : buffers) {
                wipe(piece);
            }
        }
    } wipeBuffers{buffers};
    std::optional<ContentHasher> hasher;
    if (fingerprint) {
        hasher.emplace();
    }
    ChunkPipeline::run(
        "vault-open", progress.total(),
        [&]() -> ChunkPipeline::Producer {
            auto reader = std::make_shared<VaultReader>(path, wrappingKey, identifier);
            return [&, reader](quint64 index, size_t slot) {
                progress.waitForWritten(index + 1);
                checkCancel(cancelled);
                // The piece this slot held is wiped here rather than by the hasher, whose
                // thread sets the pace.
                wipe(buffers[slot]);
                buffers[slot] = reader->read(index * quint64(chunkSize), chunkSize);
                if (size_t(buffers[slot].size()) != chunkLength(length, index)) {
                    throw VaultError(VaultError::io);
                }
            };
        },
        [&](quint64, size_t slot) {
            if (hasher) {
                hasher->add(buffers[slot].constData(), size_t(buffers[slot].size()));
            }
        });
    return hasher ? std::optional(hasher->finish()) : std::nullopt;
}

// Runs a stage on a thread of its own; its failure goes to `progress`.
template <typename F>
std::thread stageThread(const char* name, WriteProgress& progress, F stage)
{
    return std::thread([name, &progress, stage = std::move(stage)] {
        nameThread(name);
        try {
            stage();
        } catch (...) {
            progress.fail(std::current_exception());
        }
    });
}

} // namespace

ReadBack writeFile(quint64 length, const QString& destination, const VaultKey& wrappingKey, const QUuid& identifier,
                   const std::function<bool()>& cancelled, const PlainSource& source, bool fingerprint)
{
    if (length > maximumLength || !isUsablePath(destination)) {
        throw VaultError(VaultError::invalidFormat);
    }
    checkCancel(cancelled);
    const VaultKey fileKey = VaultKey::random();
    QByteArray fileKeyBytes = fileKey.bytes();
    VaultFileHeader header;
    header.id = identifier;
    header.length = length;
    header.wrappedKey = VaultCrypto::seal(fileKeyBytes, wrappingKey, PersistedJson::uuidString(identifier).toLatin1());
    wipe(fileKeyBytes);
    const QByteArray json = header.encoded();
    const QByteArray headerData = magic() + bigEndian64(quint64(json.size())) + json;

    GcmCipher cipher;
    unsigned char headerTag[16];
    if (!cipher.seal(fileKey, reinterpret_cast<const unsigned char*>(headerNonce().constData()),
                     reinterpret_cast<const unsigned char*>(headerData.constData()), size_t(headerData.size()), nullptr,
                     0, nullptr, headerTag)) {
        throw std::runtime_error("AES-GCM sealing failed");
    }

    const QByteArray target = nativePath(destination);
    Fd out(::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) {
        throw VaultError(VaultError::io);
    }
    const quint64 fileSize = expectedFileSize(quint64(json.size()), length);
    WriteProgress progress(chunkCount(length));
    std::optional<MediaContentFingerprint> hashed;
    std::thread reading;
    std::thread writeback;
    const auto joinStages = [&] {
        for (std::thread* stage : {&reading, &writeback}) {
            if (stage->joinable()) {
                stage->join();
            }
        }
    };
    try {
        writeFully(out.fd, reinterpret_cast<const unsigned char*>(headerData.constData()), size_t(headerData.size()));
        writeFully(out.fd, headerTag, sizeof headerTag);
        if (::ftruncate(out.fd, off_t(fileSize)) != 0) {
            throw lastError("ftruncate");
        }
        reading = stageThread("vault-readback", progress, [&] {
            hashed = readChunks(destination, wrappingKey, identifier, length, cancelled, fingerprint, progress);
        });
        writeback = stageThread("vault-writeback", progress, [&] {
            handToDisk(out.fd, quint64(headerData.size()) + 16, fileSize, progress);
        });
        try {
            writeChunks(out.fd, length, fileKey, headerData, cancelled, source, progress);
            writeback.join();
            checkCancel(cancelled);
            progress.throwIfStopped();
            // The read-back reads what the file holds whether or not the disk has it yet, so
            // it goes on beside the sync; the file is accepted once both are done.
            syncAndClose(out);
        } catch (...) {
            progress.fail(std::current_exception());
        }
        joinStages();
        if (const std::exception_ptr failure = progress.failure()) {
            std::rethrow_exception(failure);
        }
        // The finished file once more as a whole: its header and the size rule.
        VaultReader whole(destination, wrappingKey, identifier);
        whole.cancel();
        return ReadBack{whole.length(), hashed};
    } catch (...) {
        progress.fail(std::current_exception());
        joinStages();
        out.close();
        ::unlink(target.constData());
        throw;
    }
}

} // namespace quorvel::VaultFile
