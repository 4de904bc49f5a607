/*
 * Validates a JSON value against a schema by recursive descent. check() applies each supported
 * keyword to the value and recurses into $ref targets, object members and array items. Every
 * violation is collected as "path: text" instead of stopping at the first one. The checker holds a
 * reference to the root schema so that $ref can be resolved at any depth, so the root must outlive
 * the checker. schemaProblems runs one pass, while jsonFile and reportSchema load JSON from disk
 * and report parse errors as test failures.
 */
#include "schema_check.h"

#include "support/files.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace porvik::test {

namespace {

// Walks one document and fills problems. The checker is only valid while the root schema object it
// references is alive.
class Checker
{
public:
    explicit Checker(const QJsonObject &root)
        : m_root(root)
    {
    }

    void check(const QJsonObject &schema, const QJsonValue &value, const std::string &at)
    {
        // The check runs on every schema node visited, including those under properties, items and
        // $defs targets. Any other keyword, such as format, is therefore reported wherever it
        // appears.
        static const QStringList known {
            "$schema", "$id",     "title",   "description", "$defs",    "$ref",
            "type",    "const",   "enum",    "properties",  "required", "additionalProperties",
            "items",   "minimum", "maximum", "pattern"
        };
        for (const QString &key : schema.keys())
            if (!known.contains(key))
                problem(at, "the checker does not know the keyword " + key.toStdString());

        // $ref is applied alongside the sibling keywords, not instead of them. Only the local form
        // "#/$defs/name" resolves: "#/$defs/figure" looks up the key figure in the root's $defs.
        if (schema.contains("$ref")) {
            const QString ref = schema["$ref"].toString();
            const QString prefix = QStringLiteral("#/$defs/");
            if (!ref.startsWith(prefix)
                || !m_root["$defs"].toObject().contains(ref.mid(prefix.size())))
                problem(at, "cannot follow $ref " + ref.toStdString());
            else
                check(m_root["$defs"].toObject()[ref.mid(prefix.size())].toObject(), value, at);
        }
        // Returning early stops the cascade of follow-on problems; for example, a string where an
        // object is expected does not also report missing members.
        if (schema.contains("type") && !typeMatches(schema["type"], value)) {
            problem(at,
                    "is not of type "
                        + QJsonValue(schema["type"]).toVariant().toString().toStdString());
            return;
        }
        // QJsonValue equality compares the whole value, nested arrays and objects included.
        if (schema.contains("const") && schema["const"] != value)
            problem(at, "differs from the one value allowed");
        if (schema.contains("enum") && !schema["enum"].toArray().contains(value))
            problem(at, "is none of the values allowed");
        // The bounds apply only to numbers and are inclusive: a value equal to the minimum passes.
        // Values that are not numbers skip these keywords.
        if (value.isDouble()) {
            if (schema.contains("minimum") && value.toDouble() < schema["minimum"].toDouble())
                problem(at, "is below the minimum");
            if (schema.contains("maximum") && value.toDouble() > schema["maximum"].toDouble())
                problem(at, "is above the maximum");
        }
        // The match is not anchored, so the pattern "ms" accepts "12 ms". Anchors belong in the
        // pattern itself.
        if (value.isString() && schema.contains("pattern")
            && !QRegularExpression(schema["pattern"].toString()).match(value.toString()).hasMatch())
            problem(at, "\"" + value.toString().toStdString() + "\" does not match the pattern");
        if (value.isObject())
            checkObject(schema, value.toObject(), at);
        // Each item's path adds its index, giving paths such as /frames/0 and /frames/1.
        if (value.isArray() && schema.contains("items")) {
            const QJsonArray items = value.toArray();
            for (qsizetype i = 0; i < items.size(); ++i)
                check(schema["items"].toObject(), items[i], at + "/" + std::to_string(i));
        }
    }

    std::vector<std::string> problems;

private:
    // A missing required member is reported at the object's own path. Members the schema does not
    // list are rejected only when additionalProperties is present and false; otherwise they pass
    // unchecked.
    void checkObject(const QJsonObject &schema, const QJsonObject &object, const std::string &at)
    {
        const QJsonObject properties = schema["properties"].toObject();
        // An absent required gives an empty array, so no member is then required.
        for (const QJsonValue &name : schema["required"].toArray())
            if (!object.contains(name.toString()))
                problem(at, "lacks the member " + name.toString().toStdString());
        for (const QString &key : object.keys()) {
            const std::string where = at + "/" + key.toStdString();
            if (properties.contains(key))
                check(properties[key].toObject(), object[key], where);
            else if (schema.contains("additionalProperties")
                     && !schema["additionalProperties"].toBool())
                problem(where, "is not a member the schema knows");
        }
    }

    // Qt keeps every JSON number as a double, so integer means a zero fractional part: 3.0 counts
    // as an integer and 3.5 does not. A type name not listed here matches no value.
    static bool isType(const QString &type, const QJsonValue &value)
    {
        if (type == "object")
            return value.isObject();
        if (type == "array")
            return value.isArray();
        if (type == "string")
            return value.isString();
        if (type == "boolean")
            return value.isBool();
        if (type == "null")
            return value.isNull();
        if (type == "number")
            return value.isDouble();
        if (type == "integer") {
            double whole = 0;
            return value.isDouble() && std::modf(value.toDouble(), &whole) == 0.0;
        }
        return false;
    }

    // A list of types passes when any one of them matches; for example, ["string","null"] accepts
    // both strings and null.
    static bool typeMatches(const QJsonValue &type, const QJsonValue &value)
    {
        if (type.isString())
            return isType(type.toString(), value);
        for (const QJsonValue &one : type.toArray())
            if (isType(one.toString(), value))
                return true;
        return false;
    }

    void problem(const std::string &at, const std::string &text)
    {
        // The root's path is empty and is shown as "/".
        problems.push_back((at.empty() ? "/" : at) + ": " + text);
    }

    const QJsonObject &m_root;
};

} // namespace

std::vector<std::string> schemaProblems(const QJsonObject &schema, const QJsonValue &document)
{
    Checker checker(schema);
    // Starts at the root with an empty path, which problem() shows as "/".
    checker.check(schema, document, "");
    return checker.problems;
}

QJsonObject jsonFile(const std::string &path)
{
    const std::string bytes = fileBytes(path);
    QJsonParseError error;
    const QJsonDocument document
        = QJsonDocument::fromJson(QByteArray(bytes.data(), qsizetype(bytes.size())), &error);
    // EXPECT rather than ASSERT lets the test continue. On bad input the document is null and
    // object() returns an empty object.
    EXPECT_EQ(error.error, QJsonParseError::NoError)
        << path << ": " << error.errorString().toStdString() << " at " << error.offset;
    EXPECT_TRUE(document.isObject()) << path;
    return document.object();
}

QJsonObject reportSchema()
{
    return jsonFile(PORVIK_REPORT_SCHEMA);
}

} // namespace porvik::test
