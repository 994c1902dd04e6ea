test native/passes.vesk --target macos --verbose
