/*
 * Turns WWW-Authenticate text into a list of challenges and builds the Authorization value for one
 * of them. Parsing walks the text with a cursor that steps back when a guess fails, because commas
 * separate both the challenges and the parameters within one. The answering side then picks from
 * that list and either computes a Digest response from the challenge's parameters or falls back to
 * Basic. Nothing is kept between calls, so each Digest answer stands alone with a count of 1.
 */
#include "webdav/WebDAVChallenge.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>

namespace quorvel {

namespace {

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    // None of '=', ',' and '"' is in this set, so a token stops by itself at each separator of a
    // header.
    return QByteArray("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken68Char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || QByteArray("-._~+/").contains(c);
}

class Scanner {
public:
    explicit Scanner(const QByteArray& text) : m_text(text) {}

    bool atEnd() const { return m_pos >= m_text.size(); }
    // At the end this gives '\0', which matches none of the characters the callers look for, so
    // they can compare without asking atEnd first.
    char peek() const { return atEnd() ? '\0' : m_text[m_pos]; }
    qsizetype pos() const { return m_pos; }
    void seek(qsizetype pos) { m_pos = pos; }
    void skipSpace()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t')) {
            ++m_pos;
        }
    }
    void skipSpaceAndCommas()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == ',')) {
            ++m_pos;
        }
    }
    QByteArray token()
    {
        const qsizetype start = m_pos;
        while (!atEnd() && isTokenChar(peek())) {
            ++m_pos;
        }
        return m_text.mid(start, m_pos - start);
    }
    std::optional<QByteArray> quoted()
    {
        if (peek() != '"') {
            return std::nullopt;
        }
        ++m_pos;
        QByteArray value;
        while (!atEnd()) {
            const char c = m_text[m_pos++];
            if (c == '"') {
                return value;
            }
            // A backslash takes the next character as it is: "a\"b" yields a"b. A backslash that
            // ends the text is kept, but the closing quote is then missing and the result is
            // nothing.
            if (c == '\\' && !atEnd()) {
                value.append(m_text[m_pos++]);
            } else {
                value.append(c);
            }
        }
        return std::nullopt; // unterminated
    }
    // token68 followed by the end, a comma or white space then a comma / the end.
    std::optional<QByteArray> token68()
    {
        const qsizetype start = m_pos;
        while (!atEnd() && isToken68Char(peek())) {
            ++m_pos;
        }
        if (m_pos == start) {
            return std::nullopt;
        }
        // Padding comes only after the body. For realm="x" this reads realm= and then meets a
        // quote, so the text is a parameter and the position goes back; abc== before a comma is
        // taken whole.
        while (!atEnd() && peek() == '=') {
            ++m_pos;
        }
        const QByteArray value = m_text.mid(start, m_pos - start);
        skipSpace();
        if (atEnd() || peek() == ',') {
            return value;
        }
        m_pos = start;
        return std::nullopt;
    }

private:
    // A reference, not a copy: the text must outlive the scanner, as parse's header does.
    const QByteArray& m_text;
    qsizetype m_pos = 0;
};

// name=value at the scanner, or nothing (position unchanged).
std::optional<std::pair<QByteArray, QByteArray>> authParam(Scanner& s)
{
    const qsizetype start = s.pos();
    const QByteArray name = s.token();
    if (name.isEmpty()) {
        return std::nullopt;
    }
    s.skipSpace();
    // Without '=' the token may be the next challenge's scheme. In "Basic realm=x, Digest nonce=y"
    // the word Digest is followed by n, so it is given back for parse to read.
    if (s.peek() != '=') {
        s.seek(start);
        return std::nullopt;
    }
    s.seek(s.pos() + 1);
    s.skipSpace();
    std::optional<QByteArray> value = s.peek() == '"' ? s.quoted() : std::optional<QByteArray>(s.token());
    if (!value) {
        s.seek(start);
        return std::nullopt;
    }
    return std::make_pair(name.toLower(), *value);
}

QByteArray hexDigest(const EVP_MD* md, const QByteArray& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), size_t(data.size()), digest, &length, md, nullptr) != 1) {
        // Without a digest there is no answer to give; the program ends rather than send one made
        // from unset bytes.
        std::abort();
    }
    // The hex is lower-case, which matters because ha1 and ha2 are hashed again as text.
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
}

// The reverse of Scanner::quoted: a"b becomes "a\"b".
QByteArray quote(const QByteArray& value)
{
    QByteArray out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\') {
            out.append('\\');
        }
        out.append(c);
    }
    return out + '"';
}

// Whole options are compared: "auth-int, auth" passes, "auth-int" alone does not. A missing qop
// arrives as empty text and fails too.
bool offersAuthQop(const QByteArray& qop)
{
    for (const QByteArray& option : qop.split(',')) {
        if (option.trimmed().toLower() == "auth") {
            return true;
        }
    }
    return false;
}

const EVP_MD* digestAlgorithm(const WebDAVChallenge& challenge)
{
    // A Digest challenge that names no algorithm means MD5.
    const QByteArray algorithm = challenge.params.value("algorithm", "MD5").toUpper();
    if (algorithm == "MD5") {
        return EVP_md5();
    }
    if (algorithm == "SHA-256") {
        return EVP_sha256();
    }
    return nullptr; // the -sess variants and anything else are not answered
}

QByteArray digestAnswer(const WebDAVChallenge& challenge, const EVP_MD* md, const QString& username, const QString& password,
                        const QByteArray& method, const QByteArray& target, QByteArray cnonce)
{
    const QByteArray realm = challenge.params.value("realm");
    const QByteArray nonce = challenge.params.value("nonce");
    // A given cnonce makes the answer repeatable; otherwise 16 random bytes become 32 hex digits.
    if (cnonce.isEmpty()) {
        unsigned char bytes[16];
        if (RAND_bytes(bytes, sizeof bytes) != 1) {
            std::abort();
        }
        cnonce = QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex();
    }
    // nc and cnonce go into both the hash and the header, and must be the same text in each, since
    // the server recomputes the hash from what the header says.
    const QByteArray nc = "00000001";
    const QByteArray user = username.toUtf8();
    // The hashes run over the unescaped values; quote adds its backslashes only for the header.
    const QByteArray ha1 = hexDigest(md, user + ':' + realm + ':' + password.toUtf8());
    const QByteArray ha2 = hexDigest(md, method + ':' + target);
    const QByteArray response = hexDigest(md, ha1 + ':' + nonce + ':' + nc + ':' + cnonce + ":auth:" + ha2);
    QByteArray header = "Digest username=" + quote(user) + ", realm=" + quote(realm) + ", nonce=" + quote(nonce)
        + ", uri=" + quote(target) + ", algorithm=" + (md == EVP_sha256() ? "SHA-256" : "MD5") + ", response="
        + quote(response) + ", qop=auth, nc=" + nc + ", cnonce=" + quote(cnonce);
    if (challenge.params.contains("opaque")) {
        header += ", opaque=" + quote(challenge.params.value("opaque"));
    }
    return header;
}

} // namespace

QList<WebDAVChallenge> WebDAVChallenge::parse(const QByteArray& header)
{
    QList<WebDAVChallenge> challenges;
    Scanner s(header);
    // Each round that goes on consumes a scheme of at least one character, so the loop ends on any
    // input.
    while (true) {
        s.skipSpaceAndCommas();
        if (s.atEnd()) {
            break;
        }
        const QByteArray scheme = s.token();
        if (scheme.isEmpty()) {
            break; // not a challenge list we can read; keep what we have
        }
        WebDAVChallenge challenge;
        challenge.scheme = scheme.toLower();
        s.skipSpace();
        if (auto t68 = s.token68(); t68 && !t68->isEmpty()) {
            // A token68 is only that when no "=value" follows as a parameter would.
            challenge.token68 = *t68;
        } else {
            while (true) {
                const qsizetype before = s.pos();
                s.skipSpaceAndCommas();
                auto param = authParam(s);
                if (!param) {
                    // Back to where this round began: what follows is no parameter, and the outer
                    // loop tries it as a scheme.
                    s.seek(before);
                    break;
                }
                // A name that comes twice keeps its later value.
                challenge.params.insert(param->first, param->second);
            }
        }
        challenges.append(challenge);
    }
    return challenges;
}

QByteArray basicAuthorization(const QString& username, const QString& password)
{
    // For the user a and the password b, the text a:b gives "Basic YTpi".
    return "Basic " + (username + u':' + password).toUtf8().toBase64();
}

std::optional<QByteArray> answerWebDAVChallenges(const QList<WebDAVChallenge>& challenges, const QString& username,
                                                 const QString& password, const QByteArray& method,
                                                 const QByteArray& requestTarget, const QByteArray& cnonce)
{
    // The algorithm is the outer loop, so a SHA-256 challenge wins even when an MD5 one stands
    // before it. The null that digestAlgorithm gives for other algorithms equals neither pointer.
    for (const EVP_MD* wanted : {EVP_sha256(), EVP_md5()}) {
        for (const auto& challenge : challenges) {
            if (challenge.scheme == "digest" && challenge.params.contains("nonce")
                && offersAuthQop(challenge.params.value("qop")) && digestAlgorithm(challenge) == wanted) {
                return digestAnswer(challenge, wanted, username, password, method, requestTarget, cnonce);
            }
        }
    }
    // Reached only when no Digest could be answered, for example when the server offers one with
    // just auth-int beside Basic.
    for (const auto& challenge : challenges) {
        if (challenge.scheme == "basic") {
            return basicAuthorization(username, password);
        }
    }
    return std::nullopt;
}

} // namespace quorvel
