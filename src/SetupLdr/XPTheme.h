#pragma once

// Makes the common-controls version that the manifest asks for apply to the
// loader's message boxes. Called once at start-up.
void InitXPTheme();
