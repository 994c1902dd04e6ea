disasm %f --stage vm
