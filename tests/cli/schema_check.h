// A JSON Schema checker for the keywords our schemas use: type (one or a list), const, enum,
// properties, required, additionalProperties false, items, minimum, maximum, pattern and $ref
// into #/$defs. A keyword it does not know is itself a problem, so the schema cannot quietly
// ask for more than is checked.
#pragma once

#include <QJsonObject>
#include <QJsonValue>

#include <string>
#include <vector>

namespace porvik::test {

// Every place the document breaks the schema, as "/figures/framesSent: ..."; empty when it
// conforms.
std::vector<std::string> schemaProblems(const QJsonObject &schema, const QJsonValue &document);

// The document in a file; an empty object (and a test failure) when it is not JSON.
QJsonObject jsonFile(const std::string &path);
// docs/linktest-report.schema.json.
QJsonObject reportSchema();

} // namespace porvik::test
