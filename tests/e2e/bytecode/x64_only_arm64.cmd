build --target linux-arm64 %f -o %n.never
