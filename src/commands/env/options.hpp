#pragma once
// The options record of `ci env`: filled from the configuration store by key
// (command::CmdConfig::PopulateOpts).

namespace vantle::commands::env {

// ci env
struct EnvOpts {
  bool Encode = false;
  template <class V>
  void Visit(V& v) {
    v("encode", Encode);
  }
};

}  // namespace vantle::commands::env
