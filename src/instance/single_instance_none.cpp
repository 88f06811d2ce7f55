// Platforms without a way to find another instance: every start runs.

#include "single_instance.h"

namespace instance {
namespace {

class Unguarded final : public SingleInstance {
  public:
    void serve(Requests) override {}
    void hand_over() override {}
};

} // namespace

struct Claim::State {};

Claim::Claim(int, char *[])
    : state_(std::make_unique<State>())
{
}

Claim::~Claim() = default;

std::unique_ptr<SingleInstance> Claim::complete()
{
    return std::make_unique<Unguarded>();
}

} // namespace instance
