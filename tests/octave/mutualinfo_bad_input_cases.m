function cases = mutualinfo_bad_input_cases()
% Calls that MutualInfo must refuse with a clear error, never a crash.
  a = {'[1 2 3]', '5', 'rand(5,4,3)', '[0 0 0]', '8', '[0 0 0]', '[1 1 1]', '1'};
  call = @(k, v) ['MutualInfo(' strjoin([a(1:k-1), {v}, a(k+1:end)], ', ') ')'];
  t = {
    'seven inputs',        ['MutualInfo(' strjoin(a(1:7), ', ') ')'],  'MutualInfo:tooFewInputs', 'takes 8 inputs'
    'nine inputs',         ['MutualInfo(' strjoin([a, {'1'}], ', ') ')'], 'MutualInfo:badInput', 'takes 8 inputs'
    'five outputs',        ['[a,b,c,d,e] = MutualInfo(' strjoin(a, ', ') ')'], 'MutualInfo:tooManyOutputs', 'at most 4 outputs'
    'single pts',          call(1, 'single([1 2 3])'),  'MutualInfo:badInput', 'pts must be a real, non-sparse double array'
    'function handle ref', call(2, '@sin'),             'MutualInfo:badInput', 'ref_data must be'
    'int32 Image',         call(3, 'int32(ones(5,4,3))'), 'MutualInfo:badInput', 'Image must be'
    'struct range',        call(4, 'struct()'),         'MutualInfo:badInput', 'range must be'
    'char nbins',          call(5, '''8'''),            'MutualInfo:badInput', 'nbins must be'
    'complex offset',      call(6, '[1i 0 0]'),         'MutualInfo:badInput', 'offset must be'
    'logical scale',       call(7, 'true(1,3)'),        'MutualInfo:badInput', 'scale must be'
    'sparse weights',      call(8, 'sparse(1)'),        'MutualInfo:badInput', 'point_weight must be'
    'pts with 2 columns',  call(1, '[1 2]'),            'MutualInfo:badInput', 'at least 3 columns'
    'short ref_data',      call(2, '[]'),               'MutualInfo:badInput', 'ref_data must have at least 1 elements'
    'short range',         call(4, '[0 0]'),            'MutualInfo:badInput', 'range must have at least 3 elements'
    'NaN edge',            call(4, '[NaN 0 0]'),        'MutualInfo:badInput', 'lower bin edges, must be finite'
    'infinite edge',       call(4, '[0 0 Inf]'),        'MutualInfo:badInput', 'lower bin edges, must be finite'
    'empty nbins',         call(5, '[]'),               'MutualInfo:badInput', 'nbins must have at least 1 elements'
    'no bins',             call(5, '0'),                'MutualInfo:badInput', 'nbins must be a whole number from 1 to 1024'
    'too many bins',       call(5, '2048'),             'MutualInfo:badInput', 'nbins must be a whole number from 1 to 1024'
    'fractional bins',     call(5, '7.5'),              'MutualInfo:badInput', 'nbins must be a whole number from 1 to 1024'
    'empty Image',         call(3, 'zeros(5,0,3)'),     'MutualInfo:badInput', 'Image must have at least 1 node'
    'empty fourth extent', call(3, 'zeros(5,4,3,0)'),   'MutualInfo:badInput', 'Image has no data for its nodes'
  };
  cases = cell2struct(t, {'name', 'code', 'id', 'message'}, 2);
end
