#include "ci/amazon.hpp"

#include <optional>

#include <fmt/format.h>
#include <re2/re2.h>

#include "common/stdlog.hpp"
#include "common/text.hpp"

namespace vantle::ci {
namespace {

constexpr std::string_view kArnExpression =
    R"(^arn:aws:codebuild:([^:]+):([\d]+):(?:build|build-batch)/([^:]+):([\da-f\-]+)$)";
constexpr std::string_view kPipelineInitiatorExpression = "^(?:codepipeline/)(.+)$";

constexpr std::string_view kAwsClientCommand = "aws";
constexpr std::string_view kArgsGetBuild = "codebuild batch-get-builds --ids %s";
constexpr std::string_view kArgsGetBatch = "codebuild batch-get-build-batches --ids %s";
constexpr std::string_view kArgsGetPipeline =
    "codepipeline get-pipeline-state --region %s --name %s --query "
    "stageStates[?actionStates[?latestExecution.externalExecutionId=='%s']]";

// The groups of a build or batch ARN.
struct ArnParts {
  std::string Region;
  std::string Account;
  std::string Project;
  std::string Guid;
};

// Why a fetch failed: the permission hint (empty for a bad reply) and the error itself.
struct FetchError {
  std::string Hint;
  Error Cause;
};

template <class T>
using Fetched = tl::expected<T, FetchError>;

// Quotes a value for a JMESPath raw string literal, where only "'" needs escaping.
std::string RawStringLiteral(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

class Amazon final : public CI {
 public:
  Amazon(std::shared_ptr<const Holder> eh, std::shared_ptr<ProcessRunner> runner,
         std::string console_host)
      : eh_(std::move(eh)),
        runner_(std::move(runner)),
        regexp_arn_(kArnExpression),
        regexp_check_pipeline_single_(kPipelineInitiatorExpression),
        region_(eh_->Get("AWS_REGION")),
        console_base_("https://" + console_host) {}

  bool Detected() const override {
    std::string arn = eh_->Get("CODEBUILD_BUILD_ARN");
    return !arn.empty() && RE2::PartialMatch(arn, regexp_arn_);
  }

  // Asks the tool for exactly what the answers need, in the order they need it: the batch record
  // (after the build record) for a batch build, then the pipeline stage when a pipeline started
  // the build. A failed call logs the permission hint of that call and fails.
  Status Prepare() override {
    if (prepared_) return Ok();
    if (IsBatch()) VANTLE_TRY(WithHint(FetchBatch()));
    if (auto pipeline = PipelineName()) VANTLE_TRY(WithHint(FetchStage(*pipeline)));
    prepared_ = true;
    return Ok();
  }

  std::string JobName() const override {
    if (auto pipeline = PipelineName()) return *pipeline;
    return BuildArn().Project;
  }

  std::string JobRunBranch() const override { return ""; }

  std::string JobRunName() const override {
    if (auto pipeline = PipelineName()) {
      return fmt::format("{}-{}", *pipeline, PipelineExecutionID());
    }
    if (IsBatch()) {
      return fmt::format("{}-{}", BatchArn().Project, batch_.BuildBatchNumber);
    }
    return fmt::format("{}-{}", BuildArn().Project, eh_->Get("CODEBUILD_BUILD_NUMBER"));
  }

  std::string JobRunUID() const override {
    if (PipelineName()) return PipelineExecutionID();
    if (IsBatch()) return BatchArn().Guid;
    return BuildArn().Guid;
  }

  std::string JobRunURL() const override {
    if (auto pipeline = PipelineName()) {
      return fmt::format("{}/codesuite/codepipeline/pipelines/{}/executions/{}/timeline?region={}",
                         console_base_, *pipeline, PipelineExecutionID(), BuildArn().Region);
    }
    if (IsBatch()) {
      ArnParts batch = BatchArn();
      return fmt::format("{}/codesuite/codebuild/{}/projects/{}/batch/{}:{}", console_base_,
                         batch.Account, batch.Project, batch.Project, batch.Guid);
    }
    ArnParts build = BuildArn();
    return fmt::format("{}/codebuild/home?region={}#/builds/{}:{}/view/new", console_base_,
                       build.Region, build.Project, build.Guid);
  }

  std::string JobUID() const override {
    if (auto pipeline = PipelineName()) return "pipeline/" + *pipeline;
    if (IsBatch()) return "buildbatch/" + BuildArn().Project;
    return "build/" + BuildArn().Project;
  }

  std::string JobURL() const override {
    ArnParts build = BuildArn();
    if (auto pipeline = PipelineName()) {
      return fmt::format("{}/codesuite/codepipeline/pipelines/{}/view?region={}", console_base_,
                         *pipeline, build.Region);
    }
    return fmt::format("{}/codebuild/home?region={}#/projects/{}/view/new", console_base_,
                       build.Region, build.Project);
  }

  std::string Type() const override { return "amazon"; }

 private:
  std::optional<ArnParts> ParseArn(const std::string& arn) const {
    ArnParts parts;
    if (!RE2::PartialMatch(arn, regexp_arn_, &parts.Region, &parts.Account, &parts.Project,
                           &parts.Guid)) {
      return std::nullopt;
    }
    return parts;
  }

  // Groups of CODEBUILD_BUILD_ARN; empty when it is not an ARN (then the provider is not detected).
  ArnParts BuildArn() const {
    return ParseArn(eh_->Get("CODEBUILD_BUILD_ARN")).value_or(ArnParts{});
  }

  // Groups of the batch ARN the build record names; empty when it names none.
  ArnParts BatchArn() const { return ParseArn(build_.BuildBatchArn).value_or(ArnParts{}); }

  bool IsBatch() const { return eh_->Get("CODEBUILD_BUILD_BATCH_TRIGGERED") == "true"; }

  // Who started the build: for a batch build the batch's initiator.
  std::string Initiator() const {
    if (IsBatch()) return batch_.Initiator;
    return eh_->Get("CODEBUILD_INITIATOR");
  }

  // The pipeline that started the build, or nothing when no pipeline did.
  std::optional<std::string> PipelineName() const {
    std::string name;
    if (!RE2::PartialMatch(Initiator(), regexp_check_pipeline_single_, &name)) return std::nullopt;
    return name;
  }

  std::string PipelineExecutionID() const { return stage_.LatestExecution.PipelineExecutionID; }

  // The error of a failed fetch, after its permission hint (if any) on the standard log.
  static Status WithHint(Fetched<void> fetched) {
    if (fetched) return Ok();
    if (!fetched.error().Hint.empty()) StdLog(fetched.error().Hint);
    return Fail(std::move(fetched.error().Cause));
  }

  // Runs the tool once; a failed run carries the permission hint of the call.
  Fetched<std::string> RunTool(std::string_view label, std::string_view hint,
                               std::string_view format,
                               const std::vector<std::string>& values) const {
    StdLog(fmt::format("Running [{} {}]", kAwsClientCommand, label));
    auto output = runner_->Output(std::string(kAwsClientCommand), FillArgs(format, values));
    if (!output) return tl::unexpected(FetchError{std::string(hint), output.error()});
    return std::move(*output);
  }

  // The first element of a decoded reply list, or a reply error when the list is empty.
  template <class T>
  static Fetched<T> First(Result<std::vector<T>> list, std::string_view what) {
    if (!list) return tl::unexpected(FetchError{"", list.error()});
    if (list->empty()) {
      return tl::unexpected(FetchError{"", Error(fmt::format("aws returned no {}", what))});
    }
    return std::move(list->front());
  }

  Fetched<void> FetchBuild() {
    if (have_build_) return {};
    auto output = RunTool("codebuild batch-get-builds",
                          "Unable to get build info. Check that codebuild:BatchGetBuilds "
                          "permission is allowed for current role",
                          kArgsGetBuild, {eh_->Get("CODEBUILD_BUILD_ID")});
    if (!output) return tl::unexpected(output.error());
    auto list = ParseCodeBuildInfoList(*output);
    auto build = First(list.map([](auto& l) { return std::move(l.Builds); }), "builds");
    if (!build) return tl::unexpected(std::move(build.error()));
    build_ = std::move(*build);
    have_build_ = true;
    return {};
  }

  Fetched<void> FetchBatch() {
    StdLog(fmt::format("Running [{} codebuild batch-get-build-batches]", kAwsClientCommand));
    if (auto build = FetchBuild(); !build) return build;
    auto batch_arn = ParseArn(build_.BuildBatchArn);
    if (!batch_arn) {
      return tl::unexpected(
          FetchError{"", Error(fmt::format("build {} names no build batch ARN: {}", build_.ID,
                                           Quote(build_.BuildBatchArn)))});
    }
    std::string batch_id = fmt::format("{}:{}", batch_arn->Project, batch_arn->Guid);
    auto output =
        runner_->Output(std::string(kAwsClientCommand), FillArgs(kArgsGetBatch, {batch_id}));
    if (!output) {
      return tl::unexpected(FetchError{
          "Unable to get batch info. Check that codebuild:BatchGetBuildBatches permission is "
          "allowed for current role",
          output.error()});
    }
    auto list = ParseBuildBatchesList(*output);
    auto batch =
        First(list.map([](auto& l) { return std::move(l.BuildBatches); }), "build batches");
    if (!batch) return tl::unexpected(std::move(batch.error()));
    batch_ = std::move(*batch);
    return {};
  }

  // The stage of `pipeline` that runs this build (or its batch, already fetched).
  Fetched<void> FetchStage(const std::string& pipeline) {
    if (!IsBatch()) {
      if (auto build = FetchBuild(); !build) return build;
    }
    std::string child_execution_id = IsBatch() ? "build-batch/" + batch_.ID : build_.ID;
    auto output =
        RunTool("codepipeline get-pipeline-state",
                "Unable to get pipeline info. Check that codepipeline:GetPipelineState "
                "permission is allowed for current role",
                kArgsGetPipeline, {region_, pipeline, RawStringLiteral(child_execution_id)});
    if (!output) return tl::unexpected(output.error());
    auto stage = First(ParseStageStates(*output), "pipeline stages");
    if (!stage) return tl::unexpected(std::move(stage.error()));
    stage_ = std::move(*stage);
    return {};
  }

  std::shared_ptr<const Holder> eh_;
  std::shared_ptr<ProcessRunner> runner_;
  RE2 regexp_arn_;
  RE2 regexp_check_pipeline_single_;
  std::string region_;  // AWS_REGION as it was when the provider was made
  std::string console_base_;
  // What Prepare gathered; empty records until it has.
  bool prepared_ = false;
  bool have_build_ = false;
  AmazonCodeBuildInfo build_;
  AmazonCodeBuildInfo batch_;
  AmazonCodePipelineStageState stage_;
};

}  // namespace

std::vector<std::string> FillArgs(std::string_view format, const std::vector<std::string>& values) {
  std::vector<std::string> args = Split(format, " ");
  std::size_t next = 0;
  for (auto& arg : args) {
    for (std::size_t pos = arg.find("%s"); pos != std::string::npos && next < values.size();
         pos = arg.find("%s", pos)) {
      arg.replace(pos, 2, values[next]);
      pos += values[next].size();
      ++next;
    }
  }
  return args;
}

std::shared_ptr<CI> NewAmazon(std::shared_ptr<const Holder> eh,
                              std::shared_ptr<ProcessRunner> runner, std::string console_host) {
  return std::make_shared<Amazon>(std::move(eh), std::move(runner), std::move(console_host));
}

}  // namespace vantle::ci
