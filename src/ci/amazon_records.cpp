#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ci/amazon.hpp"
#include "common/text.hpp"

namespace vantle::ci {
namespace {

using nlohmann::json;

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The member named `key`: the exact name wins, else the first that differs only in case.
const json* Member(const json& object, std::string_view key) {
  if (auto it = object.find(key); it != object.end()) return &*it;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualFold(it.key(), key)) return &*it;
  }
  return nullptr;
}

// Reads one record's fields, keeping the first type mismatch as the error.
class Reader {
 public:
  Reader(const json& value, std::string_view record) : value_(value), record_(record) {
    if (!value_.is_object() && !value_.is_null()) Mismatch("", "object");
  }

  void Text(std::string_view key, std::string& field) {
    const json* m = Find(key);
    if (m == nullptr) return;
    if (m->is_string()) {
      field = m->get<std::string>();
    } else {
      Mismatch(key, "string");
    }
  }

  void Integer(std::string_view key, std::int64_t& field) {
    const json* m = Find(key);
    if (m == nullptr) return;
    if (m->is_number_integer()) {
      field = m->get<std::int64_t>();
    } else {
      Mismatch(key, "int64");
    }
  }

  template <class T, class Fn>
  void List(std::string_view key, std::vector<T>& field, Fn read_element) {
    const json* m = Find(key);
    if (m == nullptr) return;
    if (!m->is_array()) return Mismatch(key, "array");
    for (const auto& element : *m) {
      auto item = read_element(element);
      if (!item) {
        if (!error_) error_ = item.error();
        return;
      }
      field.push_back(std::move(*item));
    }
  }

  template <class T, class Fn>
  void Object(std::string_view key, T& field, Fn read_object) {
    const json* m = Find(key);
    if (m == nullptr) return;
    auto item = read_object(*m);
    if (!item) {
      if (!error_) error_ = item.error();
      return;
    }
    field = std::move(*item);
  }

  template <class T>
  Result<T> Finish(T record) {
    if (error_) return Fail(*error_);
    return record;
  }

 private:
  const json* Find(std::string_view key) {
    if (error_ || !value_.is_object()) return nullptr;
    const json* m = Member(value_, key);
    return (m == nullptr || m->is_null()) ? nullptr : m;
  }

  void Mismatch(std::string_view key, std::string_view want) {
    if (error_) return;
    const json& got = key.empty() ? value_ : *Member(value_, key);
    std::string where = key.empty() ? std::string(record_) : fmt::format("{}.{}", record_, key);
    error_ = Error(fmt::format("json: cannot unmarshal {} into field {} of type {}",
                               got.type_name(), where, want));
  }

  const json& value_;
  std::string_view record_;
  std::optional<Error> error_;
};

Result<AmazonCodeBuildInfo> ReadBuildInfo(const json& value) {
  AmazonCodeBuildInfo info;
  Reader r(value, "AmazonCodeBuildInfo");
  r.Text("id", info.ID);
  r.Text("arn", info.Arn);
  r.Integer("buildNumber", info.BuildNumber);
  r.Text("resolvedSourceVersion", info.ResolvedSourceVersion);
  r.Text("projectName", info.ProjectName);
  r.Text("serviceRole", info.ServiceRole);
  r.Text("initiator", info.Initiator);
  r.Text("buildBatchArn", info.BuildBatchArn);
  r.Integer("buildBatchNumber", info.BuildBatchNumber);
  return r.Finish(std::move(info));
}

Result<AmazonCodePipelineActionState> ReadActionState(const json& value) {
  AmazonCodePipelineActionState state;
  Reader r(value, "AmazonCodePipelineActionState");
  r.Text("actionName", state.ActionName);
  r.Text("entityUrl", state.EntityURL);
  return r.Finish(std::move(state));
}

Result<AmazonCodePipelineExecutionInfo> ReadExecutionInfo(const json& value) {
  AmazonCodePipelineExecutionInfo info;
  Reader r(value, "AmazonCodePipelineExecutionInfo");
  r.Text("pipelineExecutionId", info.PipelineExecutionID);
  r.Text("status", info.Status);
  return r.Finish(std::move(info));
}

Result<AmazonCodePipelineStageState> ReadStageState(const json& value) {
  AmazonCodePipelineStageState state;
  Reader r(value, "AmazonCodePipelineStageState");
  r.Text("stageName", state.StageName);
  r.List("actionStates", state.ActionStates, ReadActionState);
  r.Object("latestExecution", state.LatestExecution, ReadExecutionInfo);
  return r.Finish(std::move(state));
}

Result<json> ParseJSON(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    return Fail("invalid JSON reply: " + PlainLibraryMessage(e.what()));
  }
}

}  // namespace

Result<AmazonCodeBuildInfoList> ParseCodeBuildInfoList(std::string_view json_text) {
  auto value = ParseJSON(json_text);
  if (!value) return Fail(value.error());
  AmazonCodeBuildInfoList list;
  Reader r(*value, "AmazonCodeBuildInfoList");
  r.List("builds", list.Builds, ReadBuildInfo);
  return r.Finish(std::move(list));
}

Result<AmazonBuildBatchesList> ParseBuildBatchesList(std::string_view json_text) {
  auto value = ParseJSON(json_text);
  if (!value) return Fail(value.error());
  AmazonBuildBatchesList list;
  Reader r(*value, "AmazonBuildBatchesList");
  r.List("buildBatches", list.BuildBatches, ReadBuildInfo);
  return r.Finish(std::move(list));
}

Result<std::vector<AmazonCodePipelineStageState>> ParseStageStates(std::string_view json_text) {
  auto value = ParseJSON(json_text);
  if (!value) return Fail(value.error());
  std::vector<AmazonCodePipelineStageState> states;
  if (value->is_null()) return states;
  if (!value->is_array()) {
    return Fail(fmt::format("json: cannot unmarshal {} into a list of AmazonCodePipelineStageState",
                            value->type_name()));
  }
  for (const auto& element : *value) {
    auto state = ReadStageState(element);
    if (!state) return Fail(state.error());
    states.push_back(std::move(*state));
  }
  return states;
}

}  // namespace vantle::ci
