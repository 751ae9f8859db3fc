#pragma once

namespace orvalen {

// Registers the skin's resources (:/skin/...): the window skins, their style sheets and images.
// The skin is a static library, so nothing would pull its resource data into the program unless
// someone calls this; it is cheap and safe to call more than once.
void InitSkinResources();

}  // namespace orvalen
