// Platforms without a way to find another instance: every start runs.

#include "single_instance.h"

namespace instance {
namespace {

class Unguarded final : public SingleInstance {
  public:
    void serve(Requests) override {}
};

} // namespace

std::unique_ptr<SingleInstance> claim_single_instance()
{
    return std::make_unique<Unguarded>();
}

} // namespace instance
