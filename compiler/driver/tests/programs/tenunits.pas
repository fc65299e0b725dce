program tenunits;
uses mathu, stru, listu, shapeu, squ, sortu, randu, statu, logu;
var
  l: TList;
  a: TArr;
  i: Integer;
  shapes: array[1..3] of PShape;
begin
  Log('start');
  LogNum('gcd', Gcd(1071, 462));
  LogNum('power', Power(3, 13));
  Log(Reverse('stressed') + ' ' + Repeat_('ab', 3));
  ListInit(l);
  for i := 1 to 10 do ListPush(l, i * i);
  LogNum('list sum', ListSum(l));
  LogNum('list count', l.count);
  ListFree(l);
  LogNum('after free', l.count);
  shapes[1] := New(PShape, Init('blob'));
  shapes[2] := New(PRect, Init('rect', 3, 4));
  shapes[3] := New(PSquare, Init('square', 5));
  for i := 1 to 3 do shapes[i]^.Show;
  for i := 1 to 3 do Dispose(shapes[i]);
  SeedRand(42);
  for i := 1 to 50 do a[i] := NextRand mod 1000;
  LogNum('mean', Mean(a, 50));
  LogNum('median', Median(a, 50));
  LogNum('sorted before', Ord(Sorted(a, 50)));
  QSort(a, 1, 50);
  LogNum('sorted after', Ord(Sorted(a, 50)));
  LogNum('min', a[1]);
  LogNum('max', a[50]);
  LogNum('math calls', calls);
end.
