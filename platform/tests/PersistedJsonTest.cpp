/*
 * Checks the JSON encodings used for saved files: exact 64-bit integers, dates, binary data,
 * UUIDs, maps keyed by UUID and optional fields. Most values are encoded and decoded again, some
 * of them through real bytes, since number precision can be lost in the text form and not only in
 * memory. Decoders answer bad input with nullopt, and the tests pin where that line runs.
 */
#include "platform/PersistedJson.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <limits>

using namespace quorvel;
namespace PJ = quorvel::PersistedJson;

namespace {

// Encodes an object, turns it into bytes and back, as a file round trip does.
QJsonObject throughBytes(const QJsonObject& object)
{
    const auto back = PJ::objectFromBytes(PJ::toBytes(object));
    EXPECT_TRUE(back.has_value());
    return back.value_or(QJsonObject{});
}

} // namespace

TEST(PersistedJson, ExactInt64ThroughText)
{
    // These values catch a detour through double, which has 53 bits of precision: 9007199254740993
    // is 2^53 + 1 and would come back as 9007199254740992. The ends of the range catch overflow.
    const qint64 cases[] = {std::numeric_limits<qint64>::max() - 1, std::numeric_limits<qint64>::max(),
                            std::numeric_limits<qint64>::min(), 0, -1, 9007199254740993};
    for (const qint64 value : cases) {
        const QJsonObject back = throughBytes({{"n", PJ::encodeInt64(value)}});
        EXPECT_EQ(PJ::decodeInt64(back.value("n")), value) << value;
    }
    // Looks at the text itself: the last digits must be 806, not a rounded or exponent form.
    EXPECT_EQ(PJ::toBytes(QJsonObject{{"n", PJ::encodeInt64(9223372036854775806)}}),
              QByteArray(R"({"n":9223372036854775806})"));
}

TEST(PersistedJson, Int64RefusesWhatIsNotAnExactInteger)
{
    // 1e19 is a whole number but lies above the largest qint64, about 9.22e18. 3.0 is accepted
    // because its value is whole, however it is spelled; the string "1" is not converted.
    const auto parsed = PJ::objectFromBytes(R"({"f":1.5,"s":"1","big":1e19,"whole":3.0,"b":true})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(PJ::decodeInt64(parsed->value("f")), std::nullopt);
    EXPECT_EQ(PJ::decodeInt64(parsed->value("s")), std::nullopt);
    EXPECT_EQ(PJ::decodeInt64(parsed->value("big")), std::nullopt);
    EXPECT_EQ(PJ::decodeInt64(parsed->value("b")), std::nullopt);
    EXPECT_EQ(PJ::decodeInt64(parsed->value("whole")), 3);
}

TEST(PersistedJson, DatesCountFrom2001)
{
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    EXPECT_EQ(PJ::encodeDate(reference).toDouble(), 0.0);
    EXPECT_EQ(PJ::decodeDate(QJsonValue(0)), reference);

    // A date of 0 survives a round trip through text (it is written as an integer).
    const QJsonObject back = throughBytes({{"d", PJ::encodeDate(reference)}});
    EXPECT_EQ(PJ::decodeDate(back.value("d")), reference);

    // 86400123 milliseconds are one day and 123 ms, so the encoded number of seconds is 86400.123.
    // The millisecond must survive the fraction's trip through text.
    const QDateTime later = reference.addMSecs(86400'123);
    EXPECT_DOUBLE_EQ(PJ::encodeDate(later).toDouble(), 86400.123);
    EXPECT_EQ(PJ::decodeDate(throughBytes({{"d", PJ::encodeDate(later)}}).value("d")), later);
    const QDateTime before = QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc());
    // Dates before the reference are negative. From 1970 to 2001 there are 11323 days, and 11323
    // times 86400 is 978307200 seconds.
    EXPECT_EQ(PJ::encodeDate(before).toDouble(), -978307200.0);
    EXPECT_EQ(PJ::decodeDate(QJsonValue(-978307200.0)), before);

    EXPECT_EQ(PJ::decodeDate(QJsonValue("0")), std::nullopt);
    // 1e300 is a valid JSON number but far beyond what a millisecond count in 64 bits can hold, so
    // it must be refused before conversion.
    EXPECT_EQ(PJ::decodeDate(QJsonValue(1e300)), std::nullopt);
}

TEST(PersistedJson, DataAndUuids)
{
    // The length is given because the first byte is zero, at which a plain C string would end: two
    // bytes, a space and seven letters make 10.
    const QByteArray bytes("\x00\xff quorvel", 10);
    EXPECT_EQ(PJ::encodeData(bytes).toString(), QString::fromLatin1(bytes.toBase64()));
    EXPECT_EQ(PJ::decodeData(PJ::encodeData(bytes)), bytes);
    EXPECT_EQ(PJ::decodeData(QJsonValue("")), QByteArray());
    EXPECT_EQ(PJ::decodeData(QJsonValue("not base64!")), std::nullopt);
    EXPECT_EQ(PJ::decodeData(QJsonValue(3)), std::nullopt);

    const QUuid id = QUuid::fromString(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
    // Writing gives upper case without braces, while reading also takes lower case.
    EXPECT_EQ(PJ::encodeUuid(id).toString(), "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(PJ::decodeUuid(QJsonValue("0f8fad5b-d9cb-469f-a165-70867728950e")), id);
    EXPECT_EQ(PJ::decodeUuid(PJ::encodeUuid(id)), id);
    // QUuid::fromString by itself accepts braces, so the stricter form has to be checked by the
    // decoder. The other cases lack the hyphens, are one digit short, hold a letter that is not
    // hexadecimal, or are empty.
    for (const char* bad : {"{0F8FAD5B-D9CB-469F-A165-70867728950E}", "0F8FAD5BD9CB469FA16570867728950E",
                            "0F8FAD5B-D9CB-469F-A165-70867728950", "0F8FAD5B-D9CB-469F-A165-70867728950G", ""}) {
        EXPECT_EQ(PJ::decodeUuid(QJsonValue(bad)), std::nullopt) << bad;
    }
}

TEST(PersistedJson, UuidMapsAreFlatAlternatingArrays)
{
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    // Keys and values alternate in the order given, so two pairs become four elements: a, 1, b,
    // {"x": 2}.
    const QJsonArray array = PJ::encodeUuidMap({{a, 1}, {b, QJsonObject{{"x", 2}}}});
    ASSERT_EQ(array.size(), 4);
    EXPECT_EQ(array.at(0).toString(), PJ::uuidString(a));
    EXPECT_EQ(array.at(1).toInt(), 1);
    EXPECT_EQ(array.at(2).toString(), PJ::uuidString(b));

    const auto back = PJ::decodeUuidMap(array);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2);
    EXPECT_EQ(back->at(0).first, a);
    EXPECT_EQ(back->at(1).second.toObject().value("x").toInt(), 2);

    // A repeated key is no error: the later value wins and one entry is left, here a with 2.
    const auto repeated = PJ::decodeUuidMap(QJsonArray{PJ::uuidString(a), 1, PJ::uuidString(a), 2});
    ASSERT_TRUE(repeated);
    ASSERT_EQ(repeated->size(), 1);
    EXPECT_EQ(repeated->at(0).second.toInt(), 2);

    // A key without its value, a key that is no UUID and a value that is not an array each make
    // the whole map fail; no partial result comes back. An empty array is a valid empty map.
    EXPECT_EQ(PJ::decodeUuidMap(QJsonArray{PJ::uuidString(a)}), std::nullopt);
    EXPECT_EQ(PJ::decodeUuidMap(QJsonArray{"not-a-uuid", 1}), std::nullopt);
    EXPECT_EQ(PJ::decodeUuidMap(QJsonObject{}), std::nullopt);
    EXPECT_TRUE(PJ::decodeUuidMap(QJsonArray{})->isEmpty());
}

TEST(PersistedJson, AbsentOptionalsAreLeftOut)
{
    QJsonObject object;
    PJ::insertOptional(object, "present", QJsonValue(1));
    PJ::insertOptional(object, "absent", std::nullopt);
    EXPECT_EQ(PJ::toBytes(object), QByteArray(R"({"present":1})"));

    const auto parsed = PJ::objectFromBytes(R"({"null":null,"zero":0})");
    ASSERT_TRUE(parsed);
    // An explicit null reads the same as a missing key, whereas 0 is a value and must not be
    // mistaken for absence.
    EXPECT_EQ(PJ::optionalField(*parsed, "null"), std::nullopt);
    EXPECT_EQ(PJ::optionalField(*parsed, "missing"), std::nullopt);
    EXPECT_EQ(PJ::optionalField(*parsed, "zero"), QJsonValue(0));

    // Valid JSON of the wrong outer kind is refused just like text that breaks off.
    EXPECT_EQ(PJ::objectFromBytes("[1]"), std::nullopt);
    EXPECT_EQ(PJ::objectFromBytes("{\"a\":"), std::nullopt);
    EXPECT_EQ(PJ::arrayFromBytes("[1]")->size(), 1);
}
