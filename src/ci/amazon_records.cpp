/*
 * Turns the JSON text printed by the `aws` tool into the records the provider keeps. Each public
 * parser takes the same path: ParseReply decodes the text, the outer object or list is opened, and
 * one reader function fills a record per element. The first error leaves through the VANTLE_TRY
 * macros, so a caller gets a complete result or an error, not a half-filled list.
 */
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ci/amazon.hpp"
#include "common/json_reader.hpp"

namespace vantle::ci {
namespace {

// Builds and batches share this reader because they share one record type. The provider uses
// BuildBatchArn from a build to find its batch, and BuildBatchNumber from the batch to name the
// run.
Result<AmazonCodeBuildInfo> ReadBuildInfo(const JsonValue& value) {
  AmazonCodeBuildInfo info;
  VANTLE_TRY_ASSIGN(auto r, JsonObjectReader::Open(value, "AmazonCodeBuildInfo"));
  VANTLE_TRY(r.Read("id", info.ID));
  VANTLE_TRY(r.Read("arn", info.Arn));
  VANTLE_TRY(r.Read("buildNumber", info.BuildNumber));
  VANTLE_TRY(r.Read("resolvedSourceVersion", info.ResolvedSourceVersion));
  VANTLE_TRY(r.Read("projectName", info.ProjectName));
  VANTLE_TRY(r.Read("serviceRole", info.ServiceRole));
  VANTLE_TRY(r.Read("initiator", info.Initiator));
  VANTLE_TRY(r.Read("buildBatchArn", info.BuildBatchArn));
  VANTLE_TRY(r.Read("buildBatchNumber", info.BuildBatchNumber));
  return info;
}

Result<AmazonCodePipelineActionState> ReadActionState(const JsonValue& value) {
  AmazonCodePipelineActionState state;
  VANTLE_TRY_ASSIGN(auto r, JsonObjectReader::Open(value, "AmazonCodePipelineActionState"));
  VANTLE_TRY(r.Read("actionName", state.ActionName));
  VANTLE_TRY(r.Read("entityUrl", state.EntityURL));
  return state;
}

Result<AmazonCodePipelineExecutionInfo> ReadExecutionInfo(const JsonValue& value) {
  AmazonCodePipelineExecutionInfo info;
  VANTLE_TRY_ASSIGN(auto r, JsonObjectReader::Open(value, "AmazonCodePipelineExecutionInfo"));
  VANTLE_TRY(r.Read("pipelineExecutionId", info.PipelineExecutionID));
  VANTLE_TRY(r.Read("status", info.Status));
  return info;
}

Result<AmazonCodePipelineStageState> ReadStageState(const JsonValue& value) {
  AmazonCodePipelineStageState state;
  VANTLE_TRY_ASSIGN(auto r, JsonObjectReader::Open(value, "AmazonCodePipelineStageState"));
  VANTLE_TRY(r.Read("stageName", state.StageName));
  VANTLE_TRY(r.ReadList("actionStates", state.ActionStates, ReadActionState));
  // Without a latestExecution the stage is still accepted and its execution id stays empty.
  if (const JsonValue* latest = r.Find("latestExecution")) {
    VANTLE_TRY_ASSIGN(state.LatestExecution, ReadExecutionInfo(*latest));
  }
  return state;
}

// The prefix tells text that is not JSON apart from valid JSON of the wrong shape, which fails
// later, in the readers.
Result<JsonValue> ParseReply(std::string_view text) {
  auto value = ParseJson(text);
  if (!value) return Fail("invalid JSON reply: " + value.error().message);
  return value;
}

}  // namespace

// An empty "builds" list is a success here; it is the provider's First that turns it into "aws
// returned no builds".
Result<AmazonCodeBuildInfoList> ParseCodeBuildInfoList(std::string_view json_text) {
  VANTLE_TRY_ASSIGN(auto value, ParseReply(json_text));
  AmazonCodeBuildInfoList list;
  VANTLE_TRY_ASSIGN(auto r, JsonObjectReader::Open(value, "AmazonCodeBuildInfoList"));
  VANTLE_TRY(r.ReadList("builds", list.Builds, ReadBuildInfo));
  return list;
}

Result<AmazonBuildBatchesList> ParseBuildBatchesList(std::string_view json_text) {
  VANTLE_TRY_ASSIGN(auto value, ParseReply(json_text));
  AmazonBuildBatchesList list;
  VANTLE_TRY_ASSIGN(auto r, JsonObjectReader::Open(value, "AmazonBuildBatchesList"));
  VANTLE_TRY(r.ReadList("buildBatches", list.BuildBatches, ReadBuildInfo));
  return list;
}

Result<std::vector<AmazonCodePipelineStageState>> ParseStageStates(std::string_view json_text) {
  VANTLE_TRY_ASSIGN(auto value, ParseReply(json_text));
  std::vector<AmazonCodePipelineStageState> states;
  // The reply is a bare array, not an object with a named list, because the `--query` expression
  // of the pipeline call selects the matching elements of stageStates.
  VANTLE_TRY(ForEachJsonElement(value, "a list of AmazonCodePipelineStageState",
                                [&states](const JsonValue& element) -> Status {
                                  VANTLE_TRY_ASSIGN(auto state, ReadStageState(element));
                                  states.push_back(std::move(state));
                                  return Ok();
                                }));
  return states;
}

}  // namespace vantle::ci
