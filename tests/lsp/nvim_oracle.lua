-- vesk-lsp's diagnostics as neovim's own client keeps them: each file VESK_NVIM_FILES lists
-- (one a line) is edited and attached to one client whose root is VESK_NVIM_ROOT, and once its
-- diagnostics are published, vim.diagnostic.get of its buffer is written to VESK_NVIM_OUT as one
-- line per diagnostic: "<file> <lnum> <col> <severity> <message>" (lnum and col 0-based, col in
-- bytes as neovim converts it), or "<file> none".
local server = os.getenv('VESK_LSP_SERVER')
local out_path = os.getenv('VESK_NVIM_OUT')
local files = vim.fn.readfile(os.getenv('VESK_NVIM_FILES'))
local lines = {}
local function done()
  vim.fn.writefile(lines, out_path)
  vim.cmd('qa!')
end

local next_file
local id = vim.lsp.start_client({
  cmd = { server },
  name = 'vesk-lsp',
  root_dir = os.getenv('VESK_NVIM_ROOT'),
  handlers = {
    ['textDocument/publishDiagnostics'] = function(err, result, ctx, config)
      vim.lsp.diagnostic.on_publish_diagnostics(err, result, ctx, config)
      local bufnr = vim.uri_to_bufnr(result.uri)
      if result.version == nil or bufnr ~= vim.api.nvim_get_current_buf() then return end
      local name = vim.api.nvim_buf_get_name(bufnr)
      local got = vim.diagnostic.get(bufnr)
      table.sort(got, function(a, b) return a.lnum < b.lnum or (a.lnum == b.lnum and a.col < b.col) end)
      if #got == 0 then table.insert(lines, name .. ' none') end
      for _, d in ipairs(got) do
        table.insert(lines, string.format('%s %d %d %d %s', name, d.lnum, d.col, d.severity, d.message))
      end
      vim.schedule(next_file)
    end,
  },
})

local at = 0
next_file = function()
  at = at + 1
  if at > #files then
    vim.lsp.get_client_by_id(id).stop()
    vim.defer_fn(done, 500)
    return
  end
  vim.cmd('edit ' .. vim.fn.fnameescape(files[at]))
  vim.lsp.buf_attach_client(0, id)
end
next_file()
vim.defer_fn(function()
  table.insert(lines, 'no end within 120 s')
  done()
end, 120000)
