/*
 * Holds the process-wide sound player behind an atomic pointer, read by TheSound and set by
 * InstallSound.
 */
#include "platform/sound/Sound.h"

#include <atomic>

namespace platform {
namespace {

class SilentSound final : public Sound {
 public:
  void Play(std::string_view, int) override {}
  void Stop() override {}
};

SilentSound gSilentSound;
std::atomic<Sound*> gSound{&gSilentSound};

}  // namespace

Sound& TheSound() { return *gSound.load(std::memory_order_acquire); }
// Null puts back the player that does nothing.
void InstallSound(Sound* sound) {
  gSound.store(sound ? sound : &gSilentSound, std::memory_order_release);
}

}  // namespace platform
