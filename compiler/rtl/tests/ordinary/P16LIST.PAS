program P16List;
{ A linked list: insertion in order, reversal, deletion, disposal. }
type
  PNode = ^TNode;
  TNode = record
    Value: LONGINT;
    Next: PNode;
  end;
var
  head: PNode;
  i: LONGINT;

procedure InsertSorted(var h: PNode; v: LONGINT);
var
  p, q: PNode;
begin
  New(p);
  p^.Value := v;
  if (h = nil) or (v < h^.Value) then
  begin
    p^.Next := h;
    h := p;
    Exit;
  end;
  q := h;
  while (q^.Next <> nil) and (q^.Next^.Value < v) do
    q := q^.Next;
  p^.Next := q^.Next;
  q^.Next := p;
end;

procedure Print(h: PNode);
begin
  while h <> nil do
  begin
    Write(h^.Value, ' ');
    h := h^.Next;
  end;
  WriteLn;
end;

function Reverse(h: PNode): PNode;
var
  prev, next: PNode;
begin
  prev := nil;
  while h <> nil do
  begin
    next := h^.Next;
    h^.Next := prev;
    prev := h;
    h := next;
  end;
  Reverse := prev;
end;

procedure Remove(var h: PNode; v: LONGINT);
var
  p: PNode;
begin
  if h = nil then Exit;
  if h^.Value = v then
  begin
    p := h;
    h := h^.Next;
    Dispose(p);
  end
  else
    Remove(h^.Next, v);
end;

begin
  head := nil;
  for i := 1 to 10 do
    InsertSorted(head, (i * 7) mod 11);
  Print(head);
  head := Reverse(head);
  Print(head);
  Remove(head, 5);
  Remove(head, 10);
  Remove(head, 42);
  Print(head);
  while head <> nil do
    Remove(head, head^.Value);
  WriteLn(head = nil);
end.
