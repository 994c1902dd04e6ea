test around.vesk --filter third --verbose
