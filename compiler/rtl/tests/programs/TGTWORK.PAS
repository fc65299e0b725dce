unit TGTWORK;

{ The work of the program and the library built for every target: text
  output, strings and the heap. }

interface

procedure Work;

implementation

type
  PNode = ^TNode;
  TNode = record
    Value: LONGINT;
    Next: PNode;
  end;

procedure Work;
var
  s, t: string;
  list, p: PNode;
  i, sum: LONGINT;
begin
  s := 'targets';
  t := s + ': ' + 'one source';
  WriteLn(t, ' ', Length(t));
  list := nil;
  for i := 1 to 5 do
  begin
    New(p);
    p^.Value := i * i;
    p^.Next := list;
    list := p;
  end;
  sum := 0;
  while list <> nil do
  begin
    p := list;
    sum := sum + p^.Value;
    list := p^.Next;
    Dispose(p);
  end;
  WriteLn('sum=', sum, ' ', sum > 50);
end;

end.
