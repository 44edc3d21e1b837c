#pragma once
// A small reader of the Prometheus text format for tests: every sample line
// "name{labels} value" as a map from "name{labels}" to its value, and every
// "# TYPE name kind" as a map from name to kind. A line it cannot read makes
// `error` non-empty.

#include <map>
#include <sstream>
#include <string>

namespace korvane {

struct PrometheusText {
  std::map<std::string, double> samples;
  std::map<std::string, std::string> types;
  std::string error;

  static PrometheusText Parse(const std::string& text) {
    PrometheusText out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      if (line.rfind("# TYPE ", 0) == 0) {
        std::istringstream words(line.substr(7));
        std::string name, kind;
        words >> name >> kind;
        if (kind != "counter" && kind != "gauge" && kind != "histogram") out.error = line;
        out.types[name] = kind;
        continue;
      }
      if (line[0] == '#') continue;
      std::size_t end = line.find('{');
      if (end != std::string::npos) end = line.find('}', end);
      if (end == std::string::npos) end = line.find(' ');
      else ++end;
      if (end == std::string::npos || end >= line.size() || line[end] != ' ') {
        out.error = line;
        continue;
      }
      const std::string key = line.substr(0, end);
      const std::string value = line.substr(end + 1);
      std::size_t used = 0;
      double number = 0;
      try {
        number = value == "+Inf" ? 1e300 : std::stod(value, &used);
      } catch (...) {
        out.error = line;
        continue;
      }
      if (value != "+Inf" && used != value.size()) out.error = line;
      if (out.samples.count(key) != 0) out.error = "duplicate " + key;
      out.samples[key] = number;
    }
    return out;
  }
};

}  // namespace korvane
