ast graph_paths.vesk
