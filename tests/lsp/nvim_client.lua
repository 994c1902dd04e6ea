-- vesk-lsp through neovim's own client: starts the server on a file, attaches the buffer (the
-- didOpen), asks for a hover the server does not serve yet, stops the client (shutdown, exit)
-- and writes what it got, a line each, to the file VESK_NVIM_OUT names.
local server = os.getenv('VESK_LSP_SERVER')
local out_path = os.getenv('VESK_NVIM_OUT')
local file = os.getenv('VESK_NVIM_FILE')
local lines = {}
local function put(line) table.insert(lines, line) end
local function done()
  vim.fn.writefile(lines, out_path)
  vim.cmd('qa!')
end
local logs = {}

vim.cmd('edit ' .. vim.fn.fnameescape(file))
local id = vim.lsp.start_client({
  cmd = { server },
  name = 'vesk-lsp',
  root_dir = vim.fn.fnamemodify(file, ':h'),
  handlers = {
    ['window/logMessage'] = function(_, result) table.insert(logs, result.message) end,
  },
  on_init = function(client, result)
    local caps = result.capabilities
    local sync = caps.textDocumentSync
    put('positionEncoding ' .. tostring(caps.positionEncoding))
    put('textDocumentSync openClose=' .. tostring(sync.openClose) .. ' change=' .. tostring(sync.change) ..
        ' save.includeText=' .. tostring(sync.save.includeText))
    put('hoverProvider ' .. tostring(caps.hoverProvider))
    put('serverInfo ' .. result.serverInfo.name .. ' ' .. result.serverInfo.version)
    put('offset_encoding ' .. client.offset_encoding)
  end,
  on_exit = function(code, signal)
    put('logged didOpen ' .. tostring(vim.tbl_contains(logs, 'didOpen: ' .. vim.uri_from_fname(file))))
    put('exit ' .. code .. ' signal ' .. signal)
    vim.schedule(done)
  end,
})
vim.lsp.buf_attach_client(0, id)
-- The cursor after the emoji of line 2: neovim counts its character in UTF-16.
vim.api.nvim_win_set_cursor(0, { 2, #'    let s = "\u{1F600}' })
vim.defer_fn(function()
  local client = vim.lsp.get_client_by_id(id)
  local params = vim.lsp.util.make_position_params()
  put('hover at line ' .. params.position.line .. ' character ' .. params.position.character)
  client.request('textDocument/hover', params, function(err)
    put('hover ' .. (err and (err.code .. ' ' .. err.message) or 'answered'))
    client.stop()
  end, 0)
end, 300)
vim.defer_fn(function()
  put('no end within 30 s')
  done()
end, 30000)
