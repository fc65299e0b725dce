program P32FuncRes;
{ Functions returning records, strings, reals and pointers; results
  assigned in several places; EXIT with the result set. }
type
  TPair = record
    A, B: LONGINT;
  end;
  PPair = ^TPair;

function MakePair(a, b: LONGINT): TPair;
var
  p: TPair;
begin
  p.A := a;
  p.B := b;
  MakePair := p;
end;

function SwapPair(p: TPair): TPair;
var
  q: TPair;
begin
  q.A := p.B;
  q.B := p.A;
  SwapPair := q;
end;

function Repeat3(const s: STRING): STRING;
begin
  Repeat3 := s + s + s;
end;

function Classify(n: LONGINT): STRING;
begin
  Classify := 'big';
  if n < 0 then
  begin
    Classify := 'negative';
    Exit;
  end;
  if n < 10 then Classify := 'small';
end;

function Average(a, b: LONGINT): REAL;
begin
  Average := (a + b) / 2;
end;

function NewPair(a: LONGINT): PPair;
var
  p: PPair;
begin
  New(p);
  p^ := MakePair(a, a + 1);
  NewPair := p;
end;

var
  p: TPair;
  pp: PPair;
begin
  p := MakePair(3, 4);
  WriteLn(p.A, ' ', p.B);
  p := SwapPair(p);
  WriteLn(p.A, ' ', p.B);
  WriteLn(SwapPair(MakePair(1, 2)).A);
  WriteLn(Repeat3('ab'), ' ', Length(Repeat3('xyz')));
  WriteLn(Classify(-5), ' ', Classify(5), ' ', Classify(50));
  WriteLn(Average(3, 4):0:2);
  pp := NewPair(9);
  WriteLn(pp^.A, ' ', pp^.B);
  Dispose(pp);
end.
