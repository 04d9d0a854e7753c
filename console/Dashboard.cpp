#include "console/Dashboard.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "console/Html.h"

namespace velko::console {
namespace {

// Colours for the channels, told apart also by their order and the table.
const char* ChannelColour(std::size_t i) {
  static const char* colours[] = {"#12355b", "#c45500", "#2e7d32", "#6a1b9a", "#555555"};
  return colours[std::min(i, std::size(colours) - 1)];
}

std::string Number(int64_t n) {
  std::string digits = std::to_string(n);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, ",");
  return digits;
}

std::string Percent(int64_t part, int64_t whole) {
  if (whole <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(part) / whole);
  return text;
}

std::string TopTable(const char* caption, const char* what,
                     const std::map<std::string, int64_t>& counts, int64_t whole) {
  std::vector<std::pair<std::string, int64_t>> top(counts.begin(), counts.end());
  std::sort(top.begin(), top.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  if (top.size() > 10) top.resize(10);
  std::string html = std::string("<table><caption>") + caption + "</caption><tr><th scope=\"col\">" +
                     what + "</th><th scope=\"col\">Registrations</th><th scope=\"col\">Share</th></tr>";
  for (const auto& [name, n] : top) {
    html += "<tr><td>" + (name.empty() ? std::string("(none given)") : EscapeBytes(name)) +
            "</td><td>" + Number(n) + "</td><td>" + Percent(n, whole) + "</td></tr>";
  }
  return html + "</table>";
}

// The days shown, oldest first, each with its count by channel.
using Days = std::vector<std::pair<std::string, const std::map<std::string, int64_t>*>>;

// A bar per day, stacked by channel, with a legend.
std::string DayChart(const Days& shown, const std::vector<std::string>& channels) {
  std::string html;
  int64_t most = 1;
  for (const auto& [day, counts] : shown) {
    int64_t total = 0;
    for (const auto& [c, n] : *counts) total += n;
    most = std::max(most, total);
  }
  const int width = 720, height = 240, left = 50, bottom = 40;
  const double bar = static_cast<double>(width - left) / static_cast<double>(shown.size());
  char text[256];
  std::snprintf(text, sizeof text,
                "<svg class=\"chart\" role=\"img\" aria-labelledby=\"chart-title\" "
                "viewBox=\"0 0 %d %d\" xmlns=\"http://www.w3.org/2000/svg\">",
                width, height + 20);
  html += text;
  html += "<title id=\"chart-title\">Registrations per day by channel, the last " +
          std::to_string(shown.size()) +
          " days with registrations; the table below gives the "
          "same figures</title>";
  std::snprintf(text, sizeof text,
                "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#111\"/>"
                "<text x=\"%d\" y=\"12\" font-size=\"11\" text-anchor=\"end\">%s</text>"
                "<text x=\"%d\" y=\"%d\" font-size=\"11\" text-anchor=\"end\">0</text>",
                left, height - bottom, width, height - bottom, left - 4, Number(most).c_str(),
                left - 4, height - bottom);
  html += text;
  const double scale = static_cast<double>(height - bottom - 10) / static_cast<double>(most);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    double y = height - bottom;
    const double x = left + bar * static_cast<double>(i) + bar * 0.1;
    for (std::size_t c = 0; c < channels.size(); ++c) {
      const auto n = shown[i].second->find(channels[c]);
      if (n == shown[i].second->end() || n->second == 0) continue;
      const double h = static_cast<double>(n->second) * scale;
      y -= h;
      std::snprintf(text, sizeof text,
                    "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\">"
                    "<title>",
                    x, y, bar * 0.8, h, ChannelColour(c));
      html += text;
      html += Escape(shown[i].first) + ", " + EscapeBytes(channels[c]) + ": " + Number(n->second) +
              "</title></rect>";
    }
    if (shown.size() <= 16 || i % (shown.size() / 8 + 1) == 0) {
      std::snprintf(text, sizeof text,
                    "<text x=\"%.1f\" y=\"%d\" font-size=\"10\" text-anchor=\"middle\">%s</text>",
                    x + bar * 0.4, height - bottom + 14, Escape(shown[i].first.substr(5)).c_str());
      html += text;
    }
  }
  // The legend.
  for (std::size_t c = 0; c < channels.size(); ++c) {
    std::snprintf(text, sizeof text,
                  "<rect x=\"%zu\" y=\"%d\" width=\"12\" height=\"12\" fill=\"%s\"/>"
                  "<text x=\"%zu\" y=\"%d\" font-size=\"12\">",
                  left + c * 110, height - 8, ChannelColour(c), left + c * 110 + 16, height + 2);
    html += text;
    html += EscapeBytes(channels[c]) + "</text>";
  }
  html += "</svg>";
  return html;
}

// The chart's figures for a screen reader, a reader without pictures, a
// copy into a spreadsheet.
std::string DayTable(const Days& shown, const std::vector<std::string>& channels) {
  std::string html;
  html +=
      "<div class=\"scroll\"><table><caption>Registrations per day by channel</caption>"
      "<tr><th scope=\"col\">Day</th>";
  for (const std::string& c : channels) html += "<th scope=\"col\">" + EscapeBytes(c) + "</th>";
  html += "</tr>";
  for (const auto& [day, counts] : shown) {
    html += "<tr><th scope=\"row\">" + Escape(day) + "</th>";
    for (const std::string& c : channels) {
      const auto n = counts->find(c);
      html += "<td>" + Number(n == counts->end() ? 0 : n->second) + "</td>";
    }
    html += "</tr>";
  }
  html += "</table></div>";
  return html;
}

std::string TypesHtml(const std::map<std::string, int64_t>& byType, int64_t registrations,
                      int64_t copies) {
  std::string html;
  const auto type = [&](const char* name) {
    const auto n = byType.find(name);
    return n == byType.end() ? int64_t{0} : n->second;
  };
  html += "<h2>Orders and registrations</h2><table><tr><th scope=\"col\">Type</th>"
          "<th scope=\"col\">Count</th><th scope=\"col\">Share</th></tr>";
  for (const char* t : {"Register", "Order"}) {
    html += std::string("<tr><td>") + t + "</td><td>" + Number(type(t)) + "</td><td>" +
            Percent(type(t), registrations) + "</td></tr>";
  }
  const int64_t others = registrations - type("Register") - type("Order");
  if (others > 0) {
    html += "<tr><td>Other</td><td>" + Number(others) + "</td><td>" +
            Percent(others, registrations) + "</td></tr>";
  }
  html += "</table><p>" + Number(registrations) + " registrations, counted once; " +
          Number(copies) + " copies linked to their first are not counted.</p>";
  return html;
}

// The calls answered, and the failed ones by where they ended.
std::string CallsHtml(const std::vector<velko::service::CallCount>& calls) {
  std::string html;
  int64_t total = 0, completed = 0;
  std::map<std::string, int64_t> failed;
  for (const auto& c : calls) {
    total += c.calls;
    if (c.outcome == velko::service::kOutcomeCompleted) {
      completed += c.calls;
    } else {
      failed[c.outcome] += c.calls;
    }
  }
  html += "<h2>Calls</h2><p>From the service's own count of the calls it answered: " +
          Number(total) + " calls, " + Number(completed) + " completed, " +
          Number(total - completed) + " failed (" + Percent(total - completed, total) +
          ").</p>";
  if (!failed.empty()) {
    html += "<table><caption>Failed calls by where they ended</caption><tr><th scope=\"col\">"
            "Ended</th><th scope=\"col\">Calls</th><th scope=\"col\">Share of all calls</th></tr>";
    for (const auto& [why, n] : failed) {
      html += "<tr><td>" + EscapeBytes(why) + "</td><td>" + Number(n) + "</td><td>" +
              Percent(n, total) + "</td></tr>";
    }
    html += "</table>";
  }
  return html;
}

}  // namespace

void Tally::Take(const velko::service::TallyRow& row) {
  lastId_ = std::max(lastId_, row.id);
  if (row.duplicateOf != 0) {
    ++copies_;
    return;
  }
  ++registrations_;
  ++byDay_[row.receivedUtc.substr(0, 10)][row.channel];
  ++byType_[row.recordType];
  ++byCountry_[row.country];
  ++byProduct_[row.product];
  ++byChannel_[row.channel];
}

std::string Tally::Html(const std::vector<velko::service::CallCount>& calls,
                        std::size_t days) const {
  // The channels shown: the known ones, then any other stored.
  std::vector<std::string> channels(std::begin(kChannels), std::end(kChannels));
  for (const auto& [channel, n] : byChannel_) {
    if (std::find(channels.begin(), channels.end(), channel) == channels.end())
      channels.push_back(channel);
  }
  Days shown;
  for (auto it = byDay_.rbegin(); it != byDay_.rend() && shown.size() < days; ++it)
    shown.emplace_back(it->first, &it->second);
  std::reverse(shown.begin(), shown.end());

  std::string html = "<h2>Registrations per day by channel</h2>";
  if (shown.empty()) {
    html += "<p>No registrations yet.</p>";
  } else {
    html += DayChart(shown, channels) + DayTable(shown, channels);
  }
  html += TypesHtml(byType_, registrations_, copies_);
  html += "<div class=\"pair\"><div>" +
          TopTable("Top countries", "Country", byCountry_, registrations_) + "</div><div>" +
          TopTable("Top products", "Product", byProduct_, registrations_) + "</div></div>";
  return html + CallsHtml(calls);
}

}  // namespace velko::console
