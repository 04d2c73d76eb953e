/*
 * Ask calls the nine const getters of a ci::CI and stores the results in one Answers, so a test
 * can compare a whole provider with a single equality check. PrintTo is the hook that GoogleTest
 * finds through the namespace of Answers, and it writes one field per line to show which answer
 * differs.
 */
#pragma once
// All nine answers of a CI provider in one comparable record.

#include <ostream>
#include <string>

#include "ci/ci.hpp"

namespace vantle::testing {

struct Answers {
  bool detected = false;
  std::string type;
  std::string job_uid;
  std::string job_url;
  std::string job_name;
  std::string job_run_uid;
  std::string job_run_url;
  std::string job_run_name;
  std::string job_run_branch;

  bool operator==(const Answers&) const = default;
};

inline Answers Ask(const ci::CI& ci) {
  // The values are matched to the fields by position, and eight of the fields are strings, so two
  // swapped calls would still compile.
  return Answers{ci.Detected(),  ci.Type(),      ci.JobUID(),     ci.JobURL(),      ci.JobName(),
                 ci.JobRunUID(), ci.JobRunURL(), ci.JobRunName(), ci.JobRunBranch()};
}

inline void PrintTo(const Answers& a, std::ostream* os) {
  *os << "\n  Detected:     " << (a.detected ? "true" : "false")  //
      << "\n  Type:         " << a.type                           //
      << "\n  JobUID:       " << a.job_uid                        //
      << "\n  JobURL:       " << a.job_url                        //
      << "\n  JobName:      " << a.job_name                       //
      << "\n  JobRunUID:    " << a.job_run_uid                    //
      << "\n  JobRunURL:    " << a.job_run_url                    //
      << "\n  JobRunName:   " << a.job_run_name                   //
      << "\n  JobRunBranch: " << a.job_run_branch;
}

}  // namespace vantle::testing
