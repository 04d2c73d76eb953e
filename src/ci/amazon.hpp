#pragma once
// AWS CodeBuild and CodePipeline: the provider and the records read from the `aws` tool's replies.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ci/ci.hpp"
#include "common/error.hpp"

namespace vantle::ci {

// One CodeBuild build or one batch build, as `aws codebuild batch-get-*` describes it.
struct AmazonCodeBuildInfo {
  std::string ID;
  std::string Arn;
  std::int64_t BuildNumber = 0;
  std::string ResolvedSourceVersion;
  std::string ProjectName;
  std::string ServiceRole;
  std::string Initiator;
  std::string BuildBatchArn;
  std::int64_t BuildBatchNumber = 0;
};

// Reply of `aws codebuild batch-get-builds`.
struct AmazonCodeBuildInfoList {
  std::vector<AmazonCodeBuildInfo> Builds;
};

// Reply of `aws codebuild batch-get-build-batches`.
struct AmazonBuildBatchesList {
  std::vector<AmazonCodeBuildInfo> BuildBatches;
};

// The pipeline execution a stage last ran in.
struct AmazonCodePipelineExecutionInfo {
  std::string PipelineExecutionID;
  std::string Status;
};

// One action of a pipeline stage.
struct AmazonCodePipelineActionState {
  std::string ActionName;
  std::string EntityURL;
};

// One element of the stage list selected by `aws codepipeline get-pipeline-state --query ...`.
struct AmazonCodePipelineStageState {
  std::string StageName;
  std::vector<AmazonCodePipelineActionState> ActionStates;
  AmazonCodePipelineExecutionInfo LatestExecution;
};

// Decoders of the tool's JSON output. Keys match exactly first, then regardless of case; unknown
// keys are ignored and null leaves a field empty. A malformed text or a wrongly typed field fails.
Result<AmazonCodeBuildInfoList> ParseCodeBuildInfoList(std::string_view json_text);
Result<AmazonBuildBatchesList> ParseBuildBatchesList(std::string_view json_text);
Result<std::vector<AmazonCodePipelineStageState>> ParseStageStates(std::string_view json_text);

// Host of the AWS console, the base of every job and run address.
inline constexpr std::string_view kDefaultAwsConsoleHost = "console.aws.amazon.com";

// The AWS CodeBuild provider ("amazon"). Detected when CODEBUILD_BUILD_ARN is a build or batch ARN.
// What the environment lacks (batch and pipeline identities) is asked of the `aws` tool through
// `runner` by Prepare, each reply at most once per provider. A failing tool or an unreadable or
// empty reply fails Prepare after a permission hint on the standard log.
std::shared_ptr<CI> NewAmazon(std::shared_ptr<const Holder> eh,
                              std::shared_ptr<ProcessRunner> runner,
                              std::string console_host = std::string(kDefaultAwsConsoleHost));

// The arguments of one tool call: `format` split at blanks, then each "%s" in a piece replaced by
// the next value. Values never split into more arguments, whatever they contain.
std::vector<std::string> FillArgs(std::string_view format, const std::vector<std::string>& values);

}  // namespace vantle::ci
