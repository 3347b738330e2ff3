// Keys, credentials, the "SRKFILE1" format and its reader, on real files with real OpenSSL.
// An independent decoder (Python's cryptography package) reads what the writer wrote.

#include "data/JsonDecodingError.h"
#include "platform/testsupport/TestSupport.h"
#include "vault/VaultCredentials.h"
#include "vault/VaultCrypto.h"
#include "vault/VaultError.h"
#include "vault/VaultFile.h"
#include "vault/VaultReader.h"
#include "vault/VaultCancellation.h"
#include "vault/VaultItem.h"
#include "vault/tests/VaultTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Checks the vault's cryptography from the bottom up: known answers for key derivation and the
// cipher, then sealed boxes, then the credentials record that wraps one key twice, then whole
// files written by VaultFile and read by VaultReader. The file tests share a fixture that gives
// each test its own directory and random wrapping key; writeVault encrypts plain bytes there and
// returns the path, which a test then reads, damages or hands to another decoder. Refusals are
// compared by code through vaultCode, or by exception type where something other than VaultError
// is thrown. The JSON forms of items and the cancellation flag come last and need no files.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Dereferences the result unchecked, so pass only bytes that VaultKey::fromBytes accepts, such as
// the 32 given below.
VaultKey keyOf(const QByteArray& bytes)
{
    return *VaultKey::fromBytes(bytes);
}

// The cancellation check for calls that are meant to run to their end.
const auto never = [] { return false; };

class VaultFormat : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Made anew for each test, since the framework builds a fresh fixture every time; a file from
    // one test cannot be opened in another.
    VaultKey wrapping = VaultKey::random();
    QString path(const QString& name) const { return dir.filePath(name); }

    // The writer takes paths, not bytes, so the plain text is stored beside the result as
    // "<name>.plain". Use each name once per test: encrypt refuses a destination that exists.
    QString writeVault(const QByteArray& plain, const QString& name, const QUuid& id = QUuid::createUuid())
    {
        writeBytes(path(name + ".plain"), plain);
        awaitCall([&] { VaultFile::encrypt(path(name + ".plain"), path(name), wrapping, id, never); });
        return path(name);
    }
};

} // namespace

// These run with 1 and 4096 rounds because derivePasswordKey does not enforce the 600000 minimum;
// that rule belongs to the record's validation.
TEST(VaultCryptoVectors, Pbkdf2HmacSha256KnownAnswers)
{
    // RFC 7914 section 11 (first 32 bytes) and the common 4096-round vector.
    EXPECT_EQ(VaultCredentials::derivePasswordKey("passwd", "salt", 1, false).bytes(),
              hex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"));
    // One round alone would also pass if the count were ignored; this vector needs the iteration
    // to be carried out.
    EXPECT_EQ(VaultCredentials::derivePasswordKey("password", "salt", 4096, false).bytes(),
              hex("c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"));
}

// Both calls use the same key and nonce because the vectors fix them. Real sealing must not do
// this: a repeated nonce under one key breaks GCM.
TEST(VaultCryptoVectors, AesGcmKnownAnswers)
{
    // The published GCM test cases 13 and 14 (256-bit zero key, zero nonce).
    const VaultKey zero = keyOf(QByteArray(32, '\0'));
    const QByteArray nonce(12, '\0');
    GcmCipher cipher;
    unsigned char tag[16];
    // An empty message has no ciphertext, so the output pointer may be null and the tag is the
    // whole result.
    ASSERT_TRUE(cipher.seal(zero, reinterpret_cast<const unsigned char*>(nonce.constData()), nullptr, 0, nullptr, 0,
                            nullptr, tag));
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(tag), 16), hex("530f8afbc74536b9a963b4f1c4cb738b"));

    const QByteArray plain(16, '\0');
    unsigned char out[16];
    // The same cipher object is used again, so nothing of the first call may linger in it. With
    // sixteen zero bytes as plain text, the expected ciphertext is the bare keystream block.
    ASSERT_TRUE(cipher.seal(zero, reinterpret_cast<const unsigned char*>(nonce.constData()), nullptr, 0,
                            reinterpret_cast<const unsigned char*>(plain.constData()), 16, out, tag));
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out), 16), hex("cea7403d4d606b6e074ec5d3baf39d18"));
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(tag), 16), hex("d0d1c8a799996bf0265b98b5d48ab919"));
}

TEST(VaultCryptoSeal, BoxLayoutAndFailures)
{
    const VaultKey key = VaultKey::random();
    const QByteArray box = VaultCrypto::seal(QByteArray(32, 'k'), key, "ctx");
    // 12 bytes of nonce, 32 of ciphertext and 16 of tag make 60. This is also the size the
    // credentials record demands of its two wraps, as each seals a 32-byte key.
    EXPECT_EQ(box.size(), 60);
    EXPECT_NE(VaultCrypto::seal(QByteArray(32, 'k'), key, "ctx"), box); // fresh nonce
    EXPECT_EQ(VaultCrypto::open(box, key, "ctx"), QByteArray(32, 'k'));
    // The box has no room for the context, so whoever opens it must supply the same one. Wrong
    // context, wrong key, short box and changed byte all give one code, and a caller cannot tell
    // them apart.
    EXPECT_EQ(vaultCode([&] { VaultCrypto::open(box, key, "other"); }), VaultError::authentication);
    EXPECT_EQ(vaultCode([&] { VaultCrypto::open(box, VaultKey::random(), "ctx"); }), VaultError::authentication);
    // One byte less than nonce and tag together need (28), so this must be refused before any
    // slicing.
    EXPECT_EQ(vaultCode([&] { VaultCrypto::open(box.left(27), key, "ctx"); }), VaultError::authentication);
    QByteArray flipped = box;
    flipped[20] = char(flipped[20] ^ 1);
    EXPECT_EQ(vaultCode([&] { VaultCrypto::open(flipped, key, "ctx"); }), VaultError::authentication);
}

TEST(VaultCredentialsTest, CreateUnlockRecoverChangeAndRotate)
{
    const VaultCredentials::Created created = VaultCredentials::create("correct horse");
    EXPECT_EQ(created.credentials.rounds, 600000u);
    EXPECT_EQ(created.credentials.salt.size(), 32);
    // The code is 32 random-looking bytes in base64: ten groups of three and two bytes left over
    // give 44 characters, the last a single '='.
    EXPECT_EQ(created.recoveryCode.size(), 44);
    EXPECT_TRUE(created.recoveryCode.endsWith('='));
    EXPECT_TRUE(created.credentials.unlock("correct horse") == created.key);
    EXPECT_TRUE(created.credentials.recover(created.recoveryCode) == created.key);
    EXPECT_EQ(vaultCode([&] { created.credentials.unlock("wrong horse"); }), VaultError::authentication);

    // Through JSON and back.
    const VaultCredentials decoded = VaultCredentials::decode(created.credentials.encoded());
    EXPECT_EQ(decoded, created.credentials);

    // A password change keeps the recovery wrap; a rotation keeps the password wrap.
    const VaultCredentials changed = created.credentials.changingPassword("battery staple", created.key);
    EXPECT_NE(changed.salt, created.credentials.salt);
    EXPECT_EQ(changed.recoveryKey, created.credentials.recoveryKey);
    EXPECT_TRUE(changed.recover(created.recoveryCode) == created.key);
    EXPECT_TRUE(changed.unlock("battery staple") == created.key);

    // The mirror case: the recovery wrap is replaced, so the earlier code fails, and the password
    // wrap is carried over unchanged.
    const VaultCredentials::Rotated rotated = changed.rotatingRecoveryCode(created.key);
    EXPECT_EQ(rotated.credentials.passwordKey, changed.passwordKey);
    EXPECT_TRUE(rotated.credentials.recover(rotated.code) == created.key);
    EXPECT_EQ(vaultCode([&] { rotated.credentials.recover(created.recoveryCode); }), VaultError::authentication);

    // Recovery code forms.
    const QString code = rotated.code;
    // Whitespace around a pasted code is ignored; whitespace inside it, tried next, is not.
    EXPECT_TRUE(rotated.credentials.recover(" \n\t" + code + "\r\n ") == created.key);
    // Length alone cannot judge a code: 31 bytes encode to 44 characters ending in "==", and 33
    // bytes to 44 without padding. The decoded size has to be checked as well. All these forms
    // answer authentication, like a wrong code, not a format error.
    const QString broken[] = {code.left(20) + " " + code.mid(20), code.chopped(1), code.left(40) + "====",
                              QString::fromLatin1(QByteArray(31, 'a').toBase64()),
                              QString::fromLatin1(QByteArray(33, 'a').toBase64()), code.left(43) + "!"};
    for (const QString& text : broken) {
        EXPECT_EQ(vaultCode([&] { rotated.credentials.recover(text); }), VaultError::authentication) << text.toStdString();
    }

    // Flipped bytes with valid sizes.
    VaultCredentials salted = created.credentials;
    // The size is still right, so validation passes and the failure comes from opening the wrap:
    // the salt feeds both the derived key and the wrap's context.
    salted.salt[3] = char(salted.salt[3] ^ 1);
    EXPECT_EQ(vaultCode([&] { salted.unlock("correct horse"); }), VaultError::authentication);
    VaultCredentials wrapped = created.credentials;
    wrapped.passwordKey[40] = char(wrapped.passwordKey[40] ^ 1);
    EXPECT_EQ(vaultCode([&] { wrapped.unlock("correct horse"); }), VaultError::authentication);
}

TEST(VaultCredentialsTest, ValidationTable)
{
    VaultCredentials valid;
    valid.salt = QByteArray(32, 's');
    valid.passwordKey = QByteArray(60, 'p');
    valid.recoveryKey = QByteArray(60, 'r');
    EXPECT_NO_THROW(valid.validate());
    // The upper bound is inclusive. The record keeps this value, so each case below starts from
    // it.
    valid.rounds = 2000000;
    EXPECT_NO_THROW(valid.validate());

    struct Case {
        const char* what;
        std::function<void(VaultCredentials&)> change;
    };
    // Each case spoils one field of a fresh copy by a single step, so an off-by-one in any bound
    // shows up.
    const Case cases[] = {
        {"version 2", [](VaultCredentials& c) { c.version = 2; }},
        {"rounds 599999", [](VaultCredentials& c) { c.rounds = 599999; }},
        {"rounds 2000001", [](VaultCredentials& c) { c.rounds = 2000001; }},
        {"salt 31", [](VaultCredentials& c) { c.salt.chop(1); }},
        {"password wrap 59", [](VaultCredentials& c) { c.passwordKey.chop(1); }},
        {"recovery wrap 61", [](VaultCredentials& c) { c.recoveryKey.append('x'); }},
    };
    for (const Case& c : cases) {
        VaultCredentials record = valid;
        c.change(record);
        // Every operation but create validates first: nothing is derived.
        EXPECT_EQ(vaultCode([&] { record.unlock("whatever"); }), VaultError::invalidFormat) << c.what;
        // Forty-four 'A's decode to 33 bytes, which would be refused as a bad code with
        // authentication. Getting invalidFormat shows that the record is checked before the code.
        EXPECT_EQ(vaultCode([&] { record.recover(QString(44, 'A')); }), VaultError::invalidFormat) << c.what;
        EXPECT_EQ(vaultCode([&] { record.rotatingRecoveryCode(VaultKey::random()); }), VaultError::invalidFormat)
            << c.what;
        // The password is long enough that weakPassword cannot be the answer here.
        EXPECT_EQ(vaultCode([&] { record.changingPassword("longenough", VaultKey::random()); }),
                  VaultError::invalidFormat)
            << c.what;
    }
    // Rounds must fit in 32 bits; anything else does not decode.
    QJsonObject json = valid.toJson();
    // This is 2^32, one past the largest 32-bit value; cut down to 32 bits it would silently
    // become 0.
    json["rounds"] = 4294967296LL;
    EXPECT_THROW(VaultCredentials::fromJson(json), JsonDecodingError);
    // A missing count is an error too, not a reason to fall back on the default.
    json.remove("rounds");
    EXPECT_THROW(VaultCredentials::fromJson(json), JsonDecodingError);
}

TEST(VaultCredentialsTest, PasswordStrengthCountsCharactersAndBytes)
{
    const QByteArray salt(32, 's');
    // Five user-perceived characters of several bytes each (e with a combining accent, a flag).
    const QString five = QString::fromUtf8("e\xCC\x81\xF0\x9F\x87\xA9\xF0\x9F\x87\xAAäöü");
    // The accented e takes 3 bytes, the flag 8 and the three umlauts 6, or 17 in all. Counted as
    // code points the text has 7 characters and as UTF-16 units 9; only counting what a reader
    // sees gives 5, which is too few.
    ASSERT_EQ(five.toUtf8().size(), 3 + 8 + 6);
    EXPECT_EQ(vaultCode([&] { VaultCredentials::create(five); }), VaultError::weakPassword);
    // One more character is enough, so the minimum is six. A single round keeps the derivation
    // quick.
    EXPECT_NO_THROW(VaultCredentials::derivePasswordKey(five + QString::fromUtf8("ß"), salt, 1, true));

    const QString limit(4096, 'a');
    EXPECT_NO_THROW(VaultCredentials::derivePasswordKey(limit, salt, 1, true));
    // 4095 one-byte letters and a two-byte one: still 4096 characters, so a limit counted in
    // characters would let it through. The limit holds even with the last argument false.
    const QString over = QString(4095, 'a') + QString::fromUtf8("é"); // 4097 bytes
    EXPECT_EQ(vaultCode([&] { VaultCredentials::derivePasswordKey(over, salt, 1, false); }), VaultError::weakPassword);

    // unlock refuses it too, before any derivation.
    VaultCredentials record;
    // Filler of valid sizes, so validation passes. If the password were tried at all, the wrap
    // would fail with authentication instead of weakPassword.
    record.salt = salt;
    record.passwordKey = QByteArray(60, 'p');
    record.recoveryKey = QByteArray(60, 'r');
    EXPECT_EQ(vaultCode([&] { record.unlock(over); }), VaultError::weakPassword);
}

TEST(VaultBase64, StrictDecoder)
{
    EXPECT_EQ(strictBase64Decode("aGVsbG8="), QByteArray("hello"));
    // Empty text is a successful decode to no bytes, not a failure, so callers that need a certain
    // size must check it themselves.
    EXPECT_EQ(strictBase64Decode(""), QByteArray(""));
    // Refused in turn: missing padding, a space, padding in the middle, and the URL alphabet's
    // '-'. Qt's default decoder skips characters it does not know, so it cannot stand in for this
    // one.
    EXPECT_FALSE(strictBase64Decode("aGVsbG8"));
    EXPECT_FALSE(strictBase64Decode("aGVs bG8="));
    EXPECT_FALSE(strictBase64Decode("aGV=bG8="));
    EXPECT_FALSE(strictBase64Decode("aGVsbG8-"));
}

TEST_F(VaultFormat, IndependentDecoderReadsWhatTheWriterWrote)
{
    const QString decoder = test::sourceDir() + "/vault/tests/decode_vault_file.py";
    // The sizes sit at the chunk edges: no chunk, a one-byte chunk, exactly one full chunk, and a
    // full chunk followed by a single byte.
    for (const qint64 size : {qint64(0), qint64(1), qint64(1) << 20, (qint64(1) << 20) + 1}) {
        const QByteArray plain = pattern(size, int(size % 97));
        const QUuid id = QUuid::createUuid();
        const QString file = writeVault(plain, QString("v%1").arg(size), id);
        const QByteArray stored = readBytes(file);
        // The header's length is a big-endian 64-bit number right after the 8 magic bytes.
        const quint64 headerLength = qFromBigEndian<quint64>(stored.constData() + 8);
        EXPECT_EQ(quint64(stored.size()), VaultFile::expectedFileSize(headerLength, quint64(size)));

        QProcess python;
        // -I runs Python isolated from its environment variables and the user's site packages, so
        // the machine's settings do not change the decoder.
        python.start("/usr/bin/python3", {"-I", decoder, file, QString::fromLatin1(wrapping.bytes().toHex()),
                                          path("decoded")});
        ASSERT_TRUE(python.waitForFinished(60000));
        const QString answer = QString::fromUtf8(python.readAllStandardOutput()).trimmed();
        // The decoder reports the length and the identifier it found, the latter in upper case
        // without braces; its error output is shown if they differ.
        EXPECT_EQ(answer, QString("ok %1 %2").arg(size).arg(id.toString(QUuid::WithoutBraces).toUpper()))
            << QString::fromUtf8(python.readAllStandardError()).toStdString();
        EXPECT_EQ(readBytes(path("decoded")), plain);

        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST_F(VaultFormat, RecordSizesAndFreshKeys)
{
    const QByteArray plain = pattern(VaultFile::chunkSize + 1);
    const QUuid id = QUuid::createUuid();
    const QString a = writeVault(plain, "a", id);
    const QString b = writeVault(plain, "b", id);
    const QByteArray fa = readBytes(a);
    const quint64 h = qFromBigEndian<quint64>(fa.constData() + 8);
    // The 32 bytes are magic (8), length field (8) and header tag (16) around a header of h bytes.
    // Each record adds a 16-byte tag: 1048576 + 16 = 1048592 for the full chunk and 1 + 16 = 17
    // for the last byte.
    EXPECT_EQ(quint64(fa.size()), 32 + h + 1048592 + 17);
    // Content, identifier and wrapping key are all equal, yet the files must differ, or comparing
    // two files would reveal that they hold the same thing.
    EXPECT_NE(fa, readBytes(b));
    VaultReader ra(a, wrapping, id);
    VaultReader rb(b, wrapping, id);
    EXPECT_EQ(ra.read(VaultFile::chunkSize - 1, 2), plain.mid(VaultFile::chunkSize - 1, 2));
    EXPECT_EQ(rb.read(VaultFile::chunkSize - 1, 2), plain.mid(VaultFile::chunkSize - 1, 2));
}

TEST_F(VaultFormat, TamperTable)
{
    // Two full chunks and a tail of 10 bytes, so the last record is 10 + 16 = 26 bytes; the
    // whole-record truncation cuts exactly that.
    const qint64 size = 2 * VaultFile::chunkSize + 10;
    const QByteArray plain = pattern(size);
    const QString original = writeVault(plain, "orig");
    // Same length and same wrapping key as the original, so a record moved across fits perfectly
    // and is wrong only in where it came from.
    const QString other = writeVault(pattern(size, 99), "other");
    const QByteArray bytes = readBytes(original);
    const quint64 h = qFromBigEndian<quint64>(bytes.constData() + 8);
    const qsizetype data = qsizetype(32 + h);
    const qsizetype record = 1048592;

    // Names the stage that notices the damage: the layout check, the header's tag or the header's
    // JSON while opening, or a chunk's tag once opened and read.
    enum class Expect { openInvalid, openCipher, readAuthentication, openJson };
    struct Case {
        const char* what;
        std::function<QByteArray(QByteArray)> change;
        Expect expect;
    };
    const QByteArray otherBytes = readBytes(other);
    const Case cases[] = {
        {"swapped chunks", [&](QByteArray b) {
             // Both records are intact and equally long, so the size check passes. Only a chunk's
             // place in the file being part of its authentication can catch this.
             const QByteArray first = b.mid(data, record);
             b.replace(data, record, b.mid(data + record, record));
             b.replace(data + record, record, first);
             return b;
         }, Expect::readAuthentication},
        {"truncated", [](QByteArray b) { b.chop(1); return b; }, Expect::openInvalid},
        {"truncated by a whole record", [&](QByteArray b) { b.chop(26); return b; }, Expect::openInvalid},
        {"one byte appended", [](QByteArray b) { b.append('x'); return b; }, Expect::openInvalid},
        {"chunk spliced from another file", [&](QByteArray b) {
             // Keeps the record's position and size, so the refusal must come from chunks being
             // bound to their own file.
             b.replace(data + record, record, otherBytes.mid(data + record, record));
             return b;
         }, Expect::readAuthentication},
        {"flipped magic byte", [](QByteArray b) { b[2] = char(b[2] ^ 0x20); return b; }, Expect::openInvalid},
        {"flipped header tag byte", [&](QByteArray b) { b[16 + h + 3] = char(b[16 + h + 3] ^ 1); return b; },
         Expect::openCipher},
        {"header length too big", [](QByteArray b) { b[9] = char(0x7F); return b; }, Expect::openInvalid},
        {"header JSON broken", [](QByteArray b) { b[16] = '['; return b; }, Expect::openJson},
        {"flipped ciphertext byte", [&](QByteArray b) { b[data + 5] = char(b[data + 5] ^ 1); return b; },
         Expect::readAuthentication},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(path("t"), c.change(bytes));
        switch (c.expect) {
        case Expect::openInvalid:
            EXPECT_EQ(vaultCode([&] { VaultReader(path("t"), wrapping, std::nullopt); }), VaultError::invalidFormat);
            break;
        case Expect::openCipher:
            EXPECT_THROW(VaultReader(path("t"), wrapping, std::nullopt), CipherAuthenticationError);
            break;
        // The changed byte would spoil the header's tag too, but the parse error wins: the header
        // is decoded before it is authenticated.
        case Expect::openJson:
            EXPECT_THROW(VaultReader(path("t"), wrapping, std::nullopt), JsonDecodingError);
            break;
        case Expect::readAuthentication: {
            // Opening must succeed, since it does not decrypt the chunks. Chunk 2, read after the
            // failure, is untouched in all three cases that come here.
            VaultReader reader(path("t"), wrapping, std::nullopt);
            EXPECT_EQ(vaultCode([&] { reader.verify(); }), VaultError::authentication);
            // Revoked for good: an intact chunk now answers cancelled.
            EXPECT_EQ(vaultCode([&] { reader.read(2 * VaultFile::chunkSize, 1); }), VaultError::cancelled);
            // Revocation also drops the decrypted chunk held in memory.
            EXPECT_EQ(reader.cachedByteCount(), 0);
            break;
        }
        }
    }

    // The header bytes count exactly as stored: a re-spaced header that still decodes to the
    // same values fails the tag.
    QByteArray spaced = bytes;
    const QByteArray json = bytes.mid(16, qsizetype(h));
    QByteArray newJson = json;
    // A space after the opening brace changes nothing for a JSON parser.
    newJson.insert(1, ' ');
    spaced.replace(16, qsizetype(h), newJson);
    // The length field has to grow with the header; otherwise the layout check would refuse the
    // file first and the tag would not be reached.
    const QByteArray lengthField = VaultFile::bigEndian64(h + 1);
    spaced.replace(8, 8, lengthField);
    writeBytes(path("t"), spaced);
    EXPECT_THROW(VaultReader(path("t"), wrapping, std::nullopt), CipherAuthenticationError);

    // Wrong key or identifier.
    EXPECT_EQ(vaultCode([&] { VaultReader(original, VaultKey::random(), std::nullopt); }), VaultError::authentication);
    // The key is right here and the header opens, but the caller expects another identifier.
    // Passing nullopt, as above, skips this comparison.
    EXPECT_EQ(vaultCode([&] { VaultReader(original, wrapping, QUuid::createUuid()); }), VaultError::authentication);
}

TEST_F(VaultFormat, ReaderRangesAndRevocation)
{
    const qint64 size = 2 * VaultFile::chunkSize + 500;
    const QByteArray plain = pattern(size);
    const QUuid id = QUuid::createUuid();
    VaultReader reader(writeVault(plain, "r", id), wrapping, id);
    EXPECT_EQ(reader.length(), quint64(size));
    EXPECT_EQ(reader.identifier(), id);

    // An offset equal to the length is valid and reads nothing; one further is an error, as is a
    // negative count.
    EXPECT_TRUE(reader.read(quint64(size), 10).isEmpty());
    EXPECT_EQ(vaultCode([&] { reader.read(quint64(size) + 1, 1); }), VaultError::invalidRange);
    EXPECT_EQ(vaultCode([&] { reader.read(0, -1); }), VaultError::invalidRange);
    EXPECT_TRUE(reader.read(0, 0).isEmpty());
    EXPECT_EQ(reader.cachedByteCount(), 0); // nothing decrypted for an empty read

    // A single read returns at most one chunk however much is asked for, so callers that want more
    // must loop.
    EXPECT_EQ(reader.read(0, 3 * VaultFile::chunkSize), plain.left(VaultFile::chunkSize));
    // Straddling chunks 0 and 1: both decrypted, the second stays cached.
    EXPECT_EQ(reader.read(VaultFile::chunkSize - 1000, 2000), plain.mid(VaultFile::chunkSize - 1000, 2000));
    EXPECT_EQ(reader.cachedByteCount(), VaultFile::chunkSize);
    // The tail chunk and the last byte.
    EXPECT_EQ(reader.read(quint64(size) - 1, 100), plain.right(1));
    // 500, not a chunk plus 500: the tail took the place of chunk 1, as the cache holds one chunk
    // at a time.
    EXPECT_EQ(reader.cachedByteCount(), 500);
    // Starts 10 bytes before the tail chunk and stops at the end of the file: 10 + 500 = 510
    // bytes.
    EXPECT_EQ(reader.read(2 * VaultFile::chunkSize - 10, VaultFile::chunkSize), plain.mid(2 * VaultFile::chunkSize - 10, VaultFile::chunkSize));

    // Concurrent readers on one reader see consistent bytes.
    std::vector<std::thread> threads;
    // The threads only count mismatches; the check itself is made once they have been joined.
    std::atomic<int> mismatches {0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // The largest offset is 3 * 7919 + 19 * 104729 = 2013608, so the reads fall in
                // chunks 0 and 1, and some cross between them. The threads thus keep replacing
                // each other's cached chunk.
                const quint64 offset = quint64((t * 7919 + i * 104729) % size);
                if (reader.read(offset, 4096) != plain.mid(qsizetype(offset), 4096)) {
                    ++mismatches;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);

    reader.cancel();
    EXPECT_EQ(reader.cachedByteCount(), 0);
    EXPECT_EQ(vaultCode([&] { reader.read(0, 1); }), VaultError::cancelled);
    // The length is not secret content and stays available after revocation.
    EXPECT_EQ(reader.length(), quint64(size));
}

TEST_F(VaultFormat, EmptyFile)
{
    const QString file = writeVault(QByteArray(), "empty");
    const QByteArray bytes = readBytes(file);
    // No content means no records at all, not one empty record: the file ends with the header's
    // tag.
    EXPECT_EQ(quint64(bytes.size()), 32 + qFromBigEndian<quint64>(bytes.constData() + 8));
    VaultReader reader(file, wrapping, std::nullopt);
    EXPECT_NO_THROW(reader.verify());
    EXPECT_TRUE(reader.read(0, 100).isEmpty());
}

TEST_F(VaultFormat, WriterFailuresLeaveNoFile)
{
    const QByteArray plain = pattern(3 * VaultFile::chunkSize);
    writeBytes(path("src"), plain);

    // A source that grows while it is encrypted (the check is asked on several threads).
    std::atomic<int> calls = 0;
    EXPECT_EQ(vaultCode([&] {
                  awaitCall([&] {
                      VaultFile::encrypt(path("src"), path("grown"), wrapping, QUuid::createUuid(), [&] {
                          // The atomic counter gives the value 2 to one call alone, so the source
                          // grows once, after encryption has begun. The check still answers false,
                          // which leaves the changed source as the sole reason to fail.
                          if (++calls == 2) {
                              QFile f(path("src"));
                              f.open(QIODevice::Append);
                              f.write("more");
                          }
                          return false;
                      });
                  });
              }),
              VaultError::io);
    EXPECT_FALSE(QFile::exists(path("grown")));
    // Puts the source back to three chunks; the call counts below depend on that.
    writeBytes(path("src"), plain);

    // Cancelled while chunks are sealed, and at the end of the read-back (calls: the start, then
    // the 3 chunks sealed, the 3 read back and the one before the sync, interleaved).
    for (const int at : {3, 7}) {
        std::atomic<int> n = 0;
        EXPECT_EQ(vaultCode([&] {
                      awaitCall([&] {
                          // The comparison is >= so that the answer stays true once given,
                          // whichever thread asks next.
                          VaultFile::encrypt(path("src"), path("cancelled"), wrapping, QUuid::createUuid(),
                                             [&] { return ++n >= at; });
                      });
                  }),
                  VaultError::cancelled)
            << at;
        EXPECT_FALSE(QFile::exists(path("cancelled"))) << at;
    }

    // An existing destination or a link is never touched.
    writeBytes(path("exists"), "keep");
    EXPECT_EQ(vaultCode([&] { VaultFile::encrypt(path("src"), path("exists"), wrapping, QUuid::createUuid(), never); }),
              VaultError::io);
    EXPECT_EQ(readBytes(path("exists")), QByteArray("keep"));
    // The link points to nothing. An existence check that follows links would find the name free,
    // and the write would then create the target.
    ASSERT_TRUE(QFile::link(path("elsewhere"), path("link")));
    EXPECT_EQ(vaultCode([&] { VaultFile::encrypt(path("src"), path("link"), wrapping, QUuid::createUuid(), never); }),
              VaultError::io);
    EXPECT_FALSE(QFile::exists(path("elsewhere")));

    // Relative paths are not file locations.
    EXPECT_EQ(vaultCode([&] { VaultFile::encrypt("src", path("x"), wrapping, QUuid::createUuid(), never); }),
              VaultError::invalidFormat);
}

TEST_F(VaultFormat, ReencryptMovesContentUnderAnotherKey)
{
    const QByteArray plain = pattern(VaultFile::chunkSize + 77);
    VaultReader source(writeVault(plain, "src"), wrapping, std::nullopt);
    const VaultKey other = VaultKey::random();
    const QUuid id = QUuid::createUuid();
    // Takes an open reader as its source, so the content goes from one key to the other without a
    // plain file supplied by the caller.
    awaitCall([&] { VaultFile::reencrypt(source, path("re"), other, id, never); });
    VaultReader again(path("re"), other, id);
    // Two reads are needed because of the one-chunk limit; the second asks for 100 bytes and gets
    // the remaining 77.
    EXPECT_EQ(again.read(0, VaultFile::chunkSize) + again.read(VaultFile::chunkSize, 100), plain);
    EXPECT_EQ(vaultCode([&] { VaultReader(path("re"), wrapping, std::nullopt); }), VaultError::authentication);
}

TEST(VaultItemModel, JsonForms)
{
    const VaultItem item("clip.mp4");
    EXPECT_NE(item.fileID, item.id);
    EXPECT_EQ(item.rate, 1.0);
    EXPECT_EQ(item.position, 0);
    EXPECT_TRUE(item.subtitles.isEmpty());

    // Absent optionals are left out and come back absent.
    const QJsonObject json = item.toJson();
    for (const char* key : {"lastPlayed", "revisions", "transition", "publicItem", "size", "contentFingerprint",
                            "inheritedKey", "pendingSourceID"}) {
        EXPECT_FALSE(json.contains(key)) << key;
    }
    EXPECT_EQ(VaultItem::fromJson(json), item);

    QJsonObject noFileID = json;
    noFileID.remove("fileID");
    // A record without fileID is still accepted and leaves it unset, though new items get one. A
    // missing rate, below, is refused.
    EXPECT_FALSE(VaultItem::fromJson(noFileID).fileID);
    QJsonObject noRate = json;
    noRate.remove("rate");
    EXPECT_THROW(VaultItem::fromJson(noRate), JsonDecodingError);

    VaultItem full = item;
    full.transition = VaultTransition(VaultTransition::Direction::intoPublic, VaultTransition::Phase::publicCommitted,
                                      QString("Media/x.mp4"), QString("history"), PortableResumeState(3, 10, 1.5));
    full.subtitles.append(VaultAttachment(QUuid::createUuid(), "a.srt"));
    full.revisions = MediaRevisions(1, 2, 3);
    full.size = 42;
    full.inheritedKey = QByteArray(32, 'k');
    EXPECT_EQ(VaultItem::fromJson(full.toJson()), full);

    QJsonObject transition = full.transition->toJson();
    // An unknown phase must fail to decode; falling back to some other phase would misreport how
    // far a move had got.
    transition["phase"] = "completed";
    EXPECT_THROW(VaultTransition::fromJson(transition), JsonDecodingError);
    // Raw names are case-sensitive, and an unknown one yields no value instead of throwing.
    EXPECT_FALSE(VaultTransition::directionFromRawValue("IntoPublic"));
}

TEST(VaultItemModel, CancellationFlag)
{
    VaultCancellation flag;
    EXPECT_FALSE(flag.isCancelled());
    // Copied before the cancel, so it can report true only if copies share one state. That is how
    // a caller stops work that holds its own copy.
    const VaultCancellation copy = flag;
    flag.cancel();
    // Cancelling twice is allowed and changes nothing.
    flag.cancel();
    EXPECT_TRUE(copy.isCancelled());
    // A newly made flag is independent of those cancelled earlier.
    EXPECT_FALSE(VaultCancellation().isCancelled());
}
