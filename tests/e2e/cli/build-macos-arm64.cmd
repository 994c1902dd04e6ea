build --target macos-arm64 -o out a.vesk
