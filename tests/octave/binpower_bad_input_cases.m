function cases = binpower_bad_input_cases()
% Calls that BinPower must refuse with a clear error, never a crash.
  a = {'[1 2 3]', '5', 'rand(5,4,3)', '[0 0 0]', '0', '[0 0 0]', '[1 1 1]', '2', '1'};
  call = @(k, v) ['BinPower(' strjoin([a(1:k-1), {v}, a(k+1:end)], ', ') ')'];
  t = {
    'six inputs',          ['BinPower(' strjoin(a(1:6), ', ') ')'],  'BinPower:tooFewInputs', 'takes 9 inputs'
    'eight inputs',        ['BinPower(' strjoin(a(1:8), ', ') ')'],  'BinPower:tooFewInputs', 'takes 9 inputs'
    'five outputs',        ['[a,b,c,d,e] = BinPower(' strjoin(a, ', ') ')'], 'BinPower:tooManyOutputs', 'at most 4 outputs'
    'single pts',          call(1, 'single([1 2 3])'),  'BinPower:badInput', 'pts must be a real, non-sparse double array'
    'function handle ref', call(2, '@sin'),             'BinPower:badInput', 'ref_data must be'
    'int32 Image',         call(3, 'int32(ones(5,4,3))'), 'BinPower:badInput', 'Image must be'
    'struct range',        call(4, 'struct()'),         'BinPower:badInput', 'range must be'
    'complex offset',      call(6, '[1i 0 0]'),         'BinPower:badInput', 'offset must be'
    'logical scale',       call(7, 'true(1,3)'),        'BinPower:badInput', 'scale must be'
    'char exponent',       call(8, '''2'''),            'BinPower:badInput', 'exponent must be'
    'sparse weights',      call(9, 'sparse(1)'),        'BinPower:badInput', 'point_weight must be'
    'pts with 2 columns',  call(1, '[1 2]'),            'BinPower:badInput', 'at least 3 columns'
    'short ref_data',      call(2, '[]'),               'BinPower:badInput', 'ref_data must have at least 1 elements'
    'short range',         call(4, '[0 0]'),            'BinPower:badInput', 'range must have at least 3 elements'
    'empty exponent',      call(8, '[]'),               'BinPower:badInput', 'exponent must have at least 1 elements'
    'empty Image',         call(3, 'zeros(5,0,3)'),     'BinPower:badInput', 'Image must have at least 1 node'
    'empty fourth extent', call(3, 'zeros(5,4,3,0)'),   'BinPower:badInput', 'Image has no data for its nodes'
  };
  cases = cell2struct(t, {'name', 'code', 'id', 'message'}, 2);
end
