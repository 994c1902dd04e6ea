ast %f --full --target macos
