check ct_later_block/main.vesk
