tokens --version
