#pragma once

// Stateless helpers shared by every screen: system facts, files, colours and checksums.
class MobileUsable {
public:
    static bool isDebugBuild();
};
