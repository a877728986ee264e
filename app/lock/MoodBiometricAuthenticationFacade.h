#pragma once

// The fingerprint and face prompts of the lock. The desktop has no biometrics, so no such prompt is ever on
// screen.
class MoodBiometricAuthenticationFacade {
public:
    static bool isBiometricInputRequestDisplayed() { return false; }
};
