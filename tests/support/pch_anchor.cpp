// Anchors the precompiled GoogleTest headers that every test target shares.
