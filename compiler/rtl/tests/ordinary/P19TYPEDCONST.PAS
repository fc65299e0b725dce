program P19TypedConst;
{ Typed constants: arrays, records, strings, and their use as static
  variables. }
type
  TPoint = record
    X, Y: LONGINT;
  end;
const
  Primes: array [1..6] of LONGINT = (2, 3, 5, 7, 11, 13);
  Origin: TPoint = (X: 0; Y: 0);
  Corner: TPoint = (X: 10; Y: -5);
  Names: array [0..2] of STRING[5] = ('zero', 'one', 'two');
  Greeting: STRING = 'hi there';
  Counter: LONGINT = 0;
  Flags: array [BOOLEAN] of CHAR = ('n', 'y');

procedure Bump;
begin
  Counter := Counter + 1;
end;

var
  i, sum: LONGINT;
begin
  sum := 0;
  for i := 1 to 6 do sum := sum + Primes[i];
  WriteLn('sum ', sum);
  WriteLn(Origin.X, ' ', Origin.Y, ' ', Corner.X, ' ', Corner.Y);
  for i := 0 to 2 do Write(Names[i], ' ');
  WriteLn;
  WriteLn(Greeting, ' ', Length(Greeting));
  for i := 1 to 5 do Bump;
  WriteLn('counter ', Counter);
  WriteLn(Flags[True], Flags[False], Flags[3 > 2]);
end.
