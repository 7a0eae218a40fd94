#pragma once

// The Prometheus text exposition format read back by the tests: the metrics
// server's own test and the end-to-end run of the zeb binary.

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace exposition {

// A small parser of the Prometheus text exposition format (0.0.4): every
// line is a comment (# HELP name text, # TYPE name type, or other) or a
// sample `name{label="value",...} value`; a family's HELP and TYPE come
// before its samples, each once, and its samples are not interleaved with
// another family's. Samples are keyed "name{a="x",b="y"}" with the label
// values unescaped.
struct t_parsed {
  std::map<std::string, double> samples;
  std::map<std::string, std::string> types;
  std::vector<std::string> errors;
};

inline bool validName(const std::string& name) {
  static const QRegularExpression re(QStringLiteral("^[a-zA-Z_:][a-zA-Z0-9_:]*$"));
  return re.match(QString::fromStdString(name)).hasMatch();
}

// Parses `a="x",b="y"` from position i (after '{') up to the closing brace.
inline bool parseLabels(const std::string& line, size_t& i, std::string& key) {
  bool first = true;
  while (i < line.size() && line[i] != '}') {
    if (!first) {
      if (line[i] != ',') return false;
      ++i;
    }
    first = false;
    const size_t eq = line.find('=', i);
    if (eq == std::string::npos) return false;
    const std::string name = line.substr(i, eq - i);
    if (!validName(name) || eq + 1 >= line.size() || line[eq + 1] != '"') return false;
    std::string value;
    i = eq + 2;
    for (;; ++i) {
      if (i >= line.size()) return false;
      if (line[i] == '"') break;
      if (line[i] == '\\') {
        if (++i >= line.size()) return false;
        if (line[i] == 'n')
          value += '\n';
        else if (line[i] == '\\' || line[i] == '"')
          value += line[i];
        else
          return false;
      } else {
        value += line[i];
      }
    }
    ++i;
    key += (key.back() == '{' ? "" : ",") + name + "=\"" + value + "\"";
  }
  if (i >= line.size()) return false;
  ++i;
  return true;
}

inline t_parsed parseExposition(const QByteArray& text) {
  t_parsed p;
  if (!text.endsWith('\n')) p.errors.push_back("no final line feed");
  std::set<std::string> helped;
  std::set<std::string> finished;
  std::string current;
  const QList<QByteArray> lines = text.split('\n');
  for (int n = 0; n + 1 < lines.size(); ++n) {
    const std::string line = lines[n].toStdString();
    auto fail = [&](const std::string& why) { p.errors.push_back(why + ": " + line); };
    if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) {
      const size_t end = line.find(' ', 7);
      const std::string name = line.substr(7, end == std::string::npos ? end : end - 7);
      if (!validName(name) || end == std::string::npos) fail("bad comment");
      if (line[2] == 'H') {
        if (!helped.insert(name).second) fail("HELP twice");
      } else {
        const std::string type = line.substr(end + 1);
        if (type != "counter" && type != "gauge" && type != "histogram" && type != "untyped")
          fail("bad type");
        if (!p.types.emplace(name, type).second) fail("TYPE twice");
        if (type == "counter" && (name.size() < 6 || name.substr(name.size() - 6) != "_total"))
          fail("counter without _total");
      }
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    size_t i = 0;
    while (i < line.size() && line[i] != '{' && line[i] != ' ') ++i;
    const std::string name = line.substr(0, i);
    if (!validName(name)) {
      fail("bad name");
      continue;
    }
    std::string key = name + "{";
    if (i < line.size() && line[i] == '{' && !parseLabels(line, ++i, key)) {
      fail("bad labels");
      continue;
    }
    key += "}";
    if (i >= line.size() || line[i] != ' ') {
      fail("no value");
      continue;
    }
    const QByteArray valueText = QByteArray::fromStdString(line.substr(i + 1));
    bool ok = false;
    const double value = valueText.toDouble(&ok);
    if (!ok || valueText.contains(' ')) fail("bad value");
    // A histogram's samples are its family's name with _bucket, _sum, _count.
    std::string family = name;
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
      const size_t n = std::char_traits<char>::length(suffix);
      if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) {
        const auto type = p.types.find(name.substr(0, name.size() - n));
        if (type != p.types.end() && type->second == "histogram") family = type->first;
      }
    }
    if (!p.types.count(family) || !helped.count(family)) fail("sample before HELP and TYPE");
    if (family != current) {
      if (finished.count(family)) fail("family interleaved");
      if (!current.empty()) finished.insert(current);
      current = family;
    }
    if (!p.samples.emplace(key, value).second) fail("sample twice");
  }
  return p;
}

}  // namespace exposition
