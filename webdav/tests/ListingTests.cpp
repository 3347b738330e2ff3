// The multistatus parser: namespaces, the folder's own response, children, limits, order.
#include "webdav/WebDAVError.h"
#include "webdav/WebDAVListing.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

const QUrl folder(QStringLiteral("https://dav.example.org/dav/films/"));

// The status goes inside the propstat, not directly under the response; childWithStatus() covers
// the latter. The prefix "d" is not declared here, so the result is valid only within a
// multistatus element that binds it.
QByteArray response(const QByteArray& href, const QByteArray& props, const QByteArray& status = "HTTP/1.1 200 OK")
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props + "</d:prop><d:status>" + status
        + "</d:status></d:propstat></d:response>";
}

// The empty resourcetype marks a plain file. The length is inserted as given, so a test can also
// pass an empty one.
QByteArray file(const QByteArray& href, const QByteArray& length = "10")
{
    return response(href, "<d:resourcetype/><d:getcontentlength>" + length + "</d:getcontentlength>");
}

QByteArray collection(const QByteArray& href)
{
    return response(href, "<d:resourcetype><d:collection/></d:resourcetype>");
}

// A file whose propstat succeeds, with a status of the response's own beside it.
QByteArray childWithStatus(const QByteArray& href, const QByteArray& status)
{
    return "<d:response><d:href>" + href + "</d:href><d:status>" + status
        + "</d:status><d:propstat><d:prop><d:getcontentlength>5</d:getcontentlength></d:prop>"
          "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

// Puts a successful response for the folder itself in front, so that callers supply only the
// children and the folder's own status can't affect their result.
QByteArray multistatus(const QByteArray& responses)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:multistatus xmlns:d=\"DAV:\">" + collection("/dav/films/")
        + responses + "</d:multistatus>";
}

QStringList names(const QList<WebDAVEntry>& entries)
{
    QStringList result;
    for (const auto& e : entries) {
        result.append(e.name);
    }
    return result;
}

// A document in UTF-16 (with its byte-order mark), which a UTF-8 text search cannot read.
QByteArray utf16(const char* text)
{
    // utf16() gives code units in the machine's byte order, and the byte-order mark tells the
    // parser which one that is. The size is doubled because a unit takes two bytes, and it must be
    // explicit because ASCII text in UTF-16 contains zero bytes.
    const QString s = QChar(QChar::ByteOrderMark) + QString::fromUtf8(text);
    return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
}

// An empty result means that the body was parsed, even if it lists no children. Exceptions other
// than WebDAVError pass through and fail the test.
std::optional<WebDAVError::Kind> failure(const QByteArray& body)
{
    try {
        WebDAVListing::parse(body, folder);
        return std::nullopt;
    } catch (const WebDAVError& error) {
        return error.kind();
    }
}

} // namespace

// Elements are matched by namespace, not prefix: the default namespace and "D" both stand for
// "DAV:", while "x:collection" belongs elsewhere and doesn't make File10.MKV a directory.
TEST(WebDAVListingTest, ReadsChildrenWithOtherPrefixesAndSorts)
{
    const QByteArray body =
        "<?xml version=\"1.0\"?>\n<multistatus xmlns=\"DAV:\" xmlns:x=\"urn:other\">"
        "<response><href>/dav/films/</href><propstat><prop><resourcetype><collection/></resourcetype></prop>"
        "<status>HTTP/1.1 200 OK</status></propstat></response>"
        "<D:response xmlns:D=\"DAV:\"><D:href>https://dav.example.org/dav/films/File10.MKV</D:href>"
        "<D:propstat><D:prop><D:getcontentlength> +42 </D:getcontentlength><x:collection/></D:prop>"
        "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
        "<response><href>file2.mp4</href><propstat><prop><getcontentlength>-1</getcontentlength></prop>"
        "<status>HTTP/1.1 200 OK</status></propstat></response>"
        "<response><href>/dav/films/zeta/</href><propstat><prop><resourcetype><collection/></resourcetype></prop>"
        "<status>HTTP/1.1 200 OK</status></propstat><propstat><prop><getcontentlength/></prop>"
        "<status>HTTP/1.1 404 Not Found</status></propstat></response>"
        "<response><href>/dav/films/a%20b%C3%A9%23.txt</href><propstat><prop><getcontentlength>7x</getcontentlength>"
        "</prop><status>HTTP/1.1 200 OK</status></propstat></response>"
        "</multistatus>";
    const auto entries = WebDAVListing::parse(body, folder);
    // The folder's own entry is left out. Directories come first, so "zeta" leads, and names then
    // sort without regard to case and with digits read as numbers: 2 comes before 10. ASSERT stops
    // the test here if the count is wrong, since the lines below index the list. The extra
    // parentheses keep the macro from splitting the braces at their commas.
    ASSERT_EQ(names(entries), (QStringList{QStringLiteral("zeta"), QStringLiteral("a bé#.txt"), QStringLiteral("file2.mp4"), QStringLiteral("File10.MKV")}));
    EXPECT_TRUE(entries[0].isDirectory);
    // The 404 propstat for the length doesn't spoil the 200 one beside it, so zeta stays in the
    // list.
    EXPECT_EQ(entries[0].url, QUrl(QStringLiteral("https://dav.example.org/dav/films/zeta/")));
    EXPECT_FALSE(entries[0].isMedia());
    EXPECT_EQ(entries[1].size, std::nullopt); // "7x"
    EXPECT_EQ(entries[1].url.toString(QUrl::FullyEncoded), QStringLiteral("https://dav.example.org/dav/films/a%20b%C3%A9%23.txt"));
    EXPECT_EQ(entries[2].size, std::nullopt); // -1
    EXPECT_TRUE(entries[2].isMedia());
    // The text " +42 " shows that blanks and a leading plus are accepted, unlike the "-1" and "7x"
    // of the other files.
    EXPECT_EQ(entries[3].size, 42);
    EXPECT_FALSE(entries[3].isDirectory); // collection of another namespace
    EXPECT_TRUE(entries[3].isMedia());
}

TEST(WebDAVListingTest, KeepsOnlySafeDirectChildrenOnce)
{
    // The relative, absolute-path and full-URL spellings of a.mp4 resolve to one URL and give one
    // entry. Dot segments exclude a child even where resolving them would land in the folder, as
    // "sub/../m.mp4" would. A child also needs a propstat that succeeded: i.mp4 has only a 404 one
    // and j.mp4 has none.
    const auto entries = WebDAVListing::parse(
        multistatus(file("a.mp4") + file("/dav/films/a.mp4") + file("https://dav.example.org/dav/films/a.mp4")
                    + file("https://other.example.org/dav/films/b.mp4") + file("https://dav.example.org:8443/dav/films/c.mp4")
                    + file("/dav/films/d%2Fe.mp4") + file("/dav/films/../f.mp4") + file("/dav/films/sub/g.mp4")
                    + file("/dav/other/h.mp4") + response("/dav/films/i.mp4", "<d:getcontentlength/>", "HTTP/1.1 404 Not Found")
                    + "<d:response><d:href>/dav/films/j.mp4</d:href><d:status>HTTP/1.1 200 OK</d:status></d:response>"
                    + file("k.mp4", "") + file("/dav/films/sub/../l.mp4") + file("sub/../m.mp4")
                    + file("../films/n.mp4") + file("./o.mp4") + file("/dav/films/x/%2E%2E/p.mp4")
                    + file("https://dav.example.org/dav/films/sub/../q.mp4")
                    // A child's own status decides over a successful propstat: gone is gone.
                    + childWithStatus("/dav/films/r.mp4", "HTTP/1.1 404 Not Found")
                    + childWithStatus("/dav/films/s.mp4", "HTTP/1.1 200 OK")),
        folder);
    EXPECT_EQ(names(entries), (QStringList{QStringLiteral("a.mp4"), QStringLiteral("k.mp4"), QStringLiteral("s.mp4")}));
    EXPECT_EQ(entries[0].size, 10);
}

TEST(WebDAVListingTest, FolderOwnResponseDecidesTheListing)
{
    // Built by hand because multistatus() would add a successful response for the folder, which is
    // the part that varies here. The child in the tail is valid, so an error can only come from
    // the folder's response.
    const QByteArray head = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">";
    const QByteArray tail = file("/dav/films/a.mp4") + "</d:multistatus>";
    struct Case {
        const char* label;
        QByteArray own;
        std::optional<WebDAVError::Kind> expected;
    } cases[] = {
        {"none", "", std::nullopt},
        {"200 and 404 propstats",
         "<d:response><d:href>/dav/films</d:href><d:propstat><d:prop/><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
         "<d:propstat><d:prop/><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>",
         std::nullopt},
        {"only 404", response("/dav/films/", "<d:getcontentlength/>", "HTTP/1.1 404 Not Found"), WebDAVError::Kind::missing},
        {"only 401", response("/dav/films/", "", "HTTP/1.1 401 Unauthorized"), WebDAVError::Kind::authentication},
        {"403 status beside 200 propstat",
         "<d:response><d:href>/dav/films/</d:href><d:status>HTTP/1.1 403 Forbidden</d:status><d:propstat><d:prop/>"
         "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>",
         WebDAVError::Kind::forbidden},
        {"500", response("/dav/films/", "", "HTTP/1.1 500 Oops"), WebDAVError::Kind::invalidResponse},
        {"bare code", response("/dav/films/", "", "200"), WebDAVError::Kind::invalidResponse},
        {"no status", "<d:response><d:href>/dav/films/</d:href></d:response>", WebDAVError::Kind::invalidResponse},
    };
    for (const auto& c : cases) {
        // One successful propstat is enough, and "/dav/films" without its slash still names the
        // folder. If none succeeds, the status picks the error: 404 gives missing and 401
        // authentication. A 403 of the response's own outweighs a 200 propstat. Having no response
        // for the folder is no error.
        EXPECT_EQ(failure(head + c.own + tail), c.expected) << c.label;
    }
}

TEST(WebDAVListingTest, RefusesDocumentsThatAreNotPlainMultistatus)
{
    // The root is level 1 and the loop adds 63 elements, so the innermost "d:x" is at level 64,
    // the deepest allowed. The "d:y" placed inside it is at level 65.
    QByteArray deep = "<d:multistatus xmlns:d=\"DAV:\">";
    for (int i = 1; i < 64; ++i) {
        deep += "<d:x>";
    }
    QByteArray deepClose;
    for (int i = 1; i < 64; ++i) {
        deepClose += "</d:x>";
    }
    const QByteArray at64 = deep + deepClose + "</d:multistatus>";
    const QByteArray at65 = deep + "<d:y/>" + deepClose + "</d:multistatus>";
    // Exactly at the limit, so the single "b" added below goes over it. The text counts although
    // it sits in an element that the listing has no use for.
    const QByteArray bigText(WebDAVListing::maximumTextBytes, 'a');

    EXPECT_EQ(failure(at64), std::nullopt);
    EXPECT_EQ(failure(at65), WebDAVError::Kind::invalidResponse);
    EXPECT_EQ(failure("<d:multistatus xmlns:d=\"DAV:\"><d:x>" + bigText + "</d:x></d:multistatus>"), std::nullopt);
    EXPECT_EQ(failure("<d:multistatus xmlns:d=\"DAV:\"><d:x>" + bigText + "b</d:x></d:multistatus>"), WebDAVError::Kind::invalidResponse);

    // An HTML login page, a DOCTYPE with an entity, a root of another namespace, a truncated
    // document, plain text and an empty body all give the same kind. The UTF-16 entry has a
    // DOCTYPE that a byte search for "<!DOCTYPE" would miss.
    const QByteArray refused[] = {
        "<!doctype html><html><body>Login</body></html>",
        "<?xml version=\"1.0\"?><!DOCTYPE d:multistatus [<!ENTITY e \"x\">]><d:multistatus xmlns:d=\"DAV:\">&e;</d:multistatus>",
        "<?xml version=\"1.0\"?><multistatus xmlns=\"urn:not-dav\"/>",
        "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response>",
        "not xml at all",
        "",
        utf16("<!DOCTYPE x><x/>"),
    };
    for (const auto& body : refused) {
        EXPECT_EQ(failure(body), WebDAVError::Kind::invalidResponse) << body.left(60).constData();
    }
    // CDATA is not text of the listing.
    const auto entries = WebDAVListing::parse(
        multistatus("<d:response><d:href><![CDATA[/dav/films/x.mp4]]>y.mp4</d:href><d:propstat><d:prop/>"
                    "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"),
        folder);
    // With the CDATA kept, the href would have read "/dav/films/x.mp4y.mp4"; without it, the
    // relative "y.mp4" remains.
    EXPECT_EQ(names(entries), QStringList{QStringLiteral("y.mp4")});

    // An element's value is the text after its last inner tag; inner elements' text is not kept.
    const auto inner = WebDAVListing::parse(
        multistatus(response("/dav/films/<o:x xmlns:o=\"urn:o\">/dav/other/</o:x>z.mp4",
                             "<d:getcontentlength>1<d:x>2</d:x>7</d:getcontentlength>")),
        folder);
    ASSERT_EQ(inner.size(), 1);
    // The inner tag discards "/dav/films/" and its own text is dropped too, which leaves "z.mp4"
    // to be resolved against the folder.
    EXPECT_EQ(inner[0].url, QUrl(QStringLiteral("https://dav.example.org/dav/films/z.mp4")));
    // Only the 7 after the inner element counts, so the size is neither 17 nor 127.
    EXPECT_EQ(inner[0].size, 7);
}

TEST(WebDAVListingTest, StatusLines)
{
    EXPECT_EQ(statusCode(QStringLiteral("HTTP/1.1 404 Not Found")), 404);
    // Leading blanks are skipped, a tab separates as well as a space, and the code may carry a
    // plus sign.
    EXPECT_EQ(statusCode(QStringLiteral("  HTTP/1.1\t+200 ")), 200);
    // A code needs the protocol word in front of it; alone, "200" is taken for that word and no
    // code follows.
    EXPECT_EQ(statusCode(QStringLiteral("200")), std::nullopt);
    EXPECT_EQ(statusCode(QStringLiteral("HTTP/1.1 2x0 OK")), std::nullopt);
    // A number too large for an integer gives no code rather than a wrapped or clamped one.
    EXPECT_EQ(statusCode(QStringLiteral("HTTP/1.1 99999999999999999999 OK")), std::nullopt);
}

TEST(WebDAVListingTest, MediaExtensions)
{
    // The extension is compared without regard to case. The braces fill in URL, name, directory
    // flag and an empty size, in that order.
    EXPECT_TRUE((WebDAVEntry{QUrl(QStringLiteral("https://h/d/Movie.MKV")), QStringLiteral("Movie.MKV"), false, {}}).isMedia());
    // The directory flag outweighs the extension, so a folder named "clip.mp4" is not media.
    EXPECT_FALSE((WebDAVEntry{QUrl(QStringLiteral("https://h/d/clip.mp4/")), QStringLiteral("clip.mp4"), true, {}}).isMedia());
    EXPECT_FALSE((WebDAVEntry{QUrl(QStringLiteral("https://h/d/README")), QStringLiteral("README"), false, {}}).isMedia());
    EXPECT_FALSE((WebDAVEntry{QUrl(QStringLiteral("https://h/d/notes.txt")), QStringLiteral("notes.txt"), false, {}}).isMedia());
}
