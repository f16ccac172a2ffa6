function cases = cubesample_bad_input_cases()
% Calls that CubeSample must refuse with a clear error, never a crash.
  v = 'zeros(6,6,6)';
  t = {
    'single pts',          ['CubeSample(single([1 2 3]), ' v ', [0 0 0])'],       'CubeSample:badInput', 'pts must be a real, non-sparse double array'
    'int32 pts',           ['CubeSample(int32([1 2 3]), ' v ', [0 0 0])'],        'CubeSample:badInput', 'pts must be'
    'logical volume',      'CubeSample([1 2 3], true(4,4,4), [0 0 0])',            'CubeSample:badInput', 'the coefficient volume must be'
    'char offset',         ['CubeSample([1 2 3], ' v ', ''abc'')'],               'CubeSample:badInput', 'offset must be'
    'cell scale',          ['CubeSample([1 2 3], ' v ', [0 0 0], {1,2,3})'],      'CubeSample:badInput', 'scale must be'
    'struct pts',          ['CubeSample(struct(''a'', 1), ' v ', [0 0 0])'],      'CubeSample:badInput', 'pts must be'
    'function handle pts', ['CubeSample(@sin, ' v ', [0 0 0])'],                  'CubeSample:badInput', 'pts must be'
    'function handle volume', 'CubeSample([1 2 3], @sin, [0 0 0])',               'CubeSample:badInput', 'the coefficient volume must be'
    'complex volume',      'CubeSample([1 2 3], complex(zeros(4,4,4), 1), [0 0 0])', 'CubeSample:badInput', 'the coefficient volume must be'
    'sparse pts',          ['CubeSample(sparse([1 2 3]), ' v ', [0 0 0])'],       'CubeSample:badInput', 'pts must be'
    'pts with 2 columns',  ['CubeSample([1 2; 3 4], ' v ', [0 0 0])'],            'CubeSample:badInput', 'at least 3 columns'
    'offset with 2 values',['CubeSample([1 2 3], ' v ', [0 0])'],                 'CubeSample:badInput', 'offset must have at least 3 elements'
    'empty scale',         ['CubeSample([1 2 3], ' v ', [0 0 0], [])'],           'CubeSample:badInput', 'scale must have at least 3 elements'
    'empty volume',        'CubeSample([1 2 3], zeros(0,6,6), [0 0 0])',           'CubeSample:badInput', 'at least 1 node along x, y and z'
    'no channel data',     'CubeSample([1 2 3], zeros(2,2,2,2,0), [0 0 0])',       'CubeSample:badInput', 'no data for its channels'
    'eight outputs',       ['[a,b,c,d,e,f,g,h] = CubeSample([1 2 3], ' v ', [0 0 0])'], 'CubeSample:tooManyOutputs', 'at most 7 outputs'
    'no inputs',           'CubeSample()',                                        'CubeSample:tooFewInputs', 'Number of arguments must be 3'
    'two inputs',          ['CubeSample([1 2 3], ' v ')'],                        'CubeSample:tooFewInputs', 'Number of arguments must be 3'
  };
  cases = cell2struct(t, {'name', 'code', 'id', 'message'}, 2);
end
